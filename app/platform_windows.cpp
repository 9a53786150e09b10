// The platform's common dialogs and message box, through their ANSI calls.
#include <windows.h>
#include <commdlg.h>

#include <cstddef>
#include <cstring>

#include "app/platform_windows.h"

namespace sintesi {

namespace {

// The record without its three trailing fields: 76 bytes in a 32-bit build,
// 136 in a 64-bit one. The full size is refused by older dialog versions.
// (OPENFILENAME_SIZE_VERSION_400A, spelled so the compiler can check it.)
constexpr DWORD record_size = offsetof(OPENFILENAMEA, lpTemplateName) +
                              sizeof(OPENFILENAMEA::lpTemplateName);
static_assert(sizeof(void *) == 8 ? record_size == 136 : record_size == 76);

void fill_record(OPENFILENAMEA *ofn, const DialogRecord *record) {
    std::memset(ofn, 0, sizeof *ofn);
    ofn->lStructSize = record_size;
    ofn->hwndOwner = static_cast<HWND>(record->owner);
    ofn->lpstrFilter = record->filter;
    ofn->lpstrFile = record->file;
    ofn->nMaxFile = static_cast<DWORD>(record->max_file);
    ofn->Flags = static_cast<DWORD>(record->flags);
    ofn->lpstrDefExt = record->default_ext;
}

int open_dialog(void *, DialogRecord *record) {
    OPENFILENAMEA ofn;
    fill_record(&ofn, record);
    return GetOpenFileNameA(&ofn);
}

int save_dialog(void *, DialogRecord *record) {
    OPENFILENAMEA ofn;
    fill_record(&ofn, record);
    return GetSaveFileNameA(&ofn);
}

unsigned long extended_error(void *) { return CommDlgExtendedError(); }

void notice(void *, void *owner, const char *text, const char *caption, unsigned int style) {
    MessageBoxA(static_cast<HWND>(owner), text, caption, style);
}

static_assert(dialog_flags == (OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY |
                               OFN_OVERWRITEPROMPT));
static_assert(dialog_buffer_too_small == FNERR_BUFFERTOOSMALL);
static_assert((notice_ok | notice_error_icon) == (MB_OK | MB_ICONERROR));

}  // namespace

Platform windows_platform() {
    return Platform{nullptr, open_dialog, save_dialog, extended_error, notice};
}

}  // namespace sintesi
