#pragma once
// Pages of a custom print: how the page list is cut into pages and the texts each page
// receives (the print export composes them).

#include "VMFiles.h"
#include "VMTypes.h"

#include <vector>

class TcmGoods;
class TVMProperties;

// The pages of AList as runs of its indices: ImageNum entries a page, a page ended early at
// a change of group with DivideAtGroup (unless ImageNum is 1), at most MaxPageNum pages
// (0: none, negative: no limit).
std::vector<std::vector<int>> VMCutCustomPrintPages(const TVMFilesEx& AList, const TcmGoods& AGoods);

// "PageNo" ("<no> / <count>") and "DateRange" ("yyyy.mm.dd ～ yyyy.mm.dd" over the page's
// entries, or over the whole list when MaxPageNum is 1; folder entries skipped; a file's
// "Date", else its record's date, else its last write, else ANow).
void VMSetCustomPrintPageTexts(TVMProperties& ATexts, const TVMFilesEx& AList, const std::vector<int>& APage,
                               int APageNo, int APageCount, const TcmGoods& AGoods, TDateTime ANow);
