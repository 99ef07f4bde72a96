#pragma once
// The kernel chain's editor layer: owns the photo editor and the layer view it draws on.
// The main form shows that view over the browser; the editions derive from this layer.

#include "QecrAPI.h"

#include <memory>

class TqeEditor;
class TqeEditorView;

class TqecrEditor : public TqecrAPI
{
public:
    // The API layer, then the view and the editor with this kernel as its core.
    explicit TqecrEditor(TqeServiceFactory AServices = {}, TqeTimerFactory ATimers = {});
    // Frees the editor (its queued loaders first), then the view, then the layers below.
    ~TqecrEditor() override;

    TqeEditorView* View() const { return FView.get(); }
    TqeEditor* Editor() const { return FEditor.get(); }

    void InitializeEnvironment() override;
    void InitializeMustClass() override;
    void Initialize(bool ACatalogTakeOver) override;

private:
    // Declared before the editor: the editor goes first.
    std::unique_ptr<TqeEditorView> FView;
    std::unique_ptr<TqeEditor> FEditor;
};

// The final kernel class is the editor layer with nothing added.
using TqeCore = TqecrEditor;

// The editor layer of ACore, or nullptr for a kernel without it.
TqecrEditor* QeEditorCore(TqecrKernel* ACore);
