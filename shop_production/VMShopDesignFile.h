#pragma once
// Layered designs and templates of the shop: their canvas checked before they are loaded.

#include <QString>

#include <memory>

class TImageEnView;

// The canvas size in a Photoshop file's header; false when the file is missing or is no
// Photoshop file.
bool VMReadPsdCanvasSize(const QString& APath, int& AWidth, int& AHeight);
// The file as a layered view; null when it is missing, cannot be read, or its canvas is one
// that VMCanAllocateBitmap refuses (checked in the header, before anything is loaded).
std::unique_ptr<TImageEnView> VMLoadShopDesign(const QString& APath);
