#pragma once
// The summary page: its template, its procedure, and the title a path gives it.
#include "platform/mfc/PropSheet.h"

#include <string>

// The page's title: the file name without folder and extension, cut after 21 characters with
// "..." when longer than 24.
std::string SummaryPageTitle(std::string const &path);

// The module's handle (for its templates and icons) and its resources, registered once.
HINSTANCE GlimpserModule();
void RegisterGlimpserResources();

INT_PTR SummaryPageDlgProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
UINT SummaryPageCallback(HWND window, UINT message, PROPSHEETPAGEA *page);
