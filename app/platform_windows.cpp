// The platform's common dialogs and message box, through their ANSI calls.
#include <windows.h>
#include <commdlg.h>

#include <cstddef>
#include <cstdlib>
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

// A UTF-8 text in the process code page, as a new malloc'd string, or null.
char *in_process_page(const char *text) {
    int wide = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    auto *w = wide > 0 ? static_cast<wchar_t *>(std::malloc(sizeof(wchar_t) * wide)) : nullptr;
    int bytes = w && MultiByteToWideChar(CP_UTF8, 0, text, -1, w, wide) > 0
                    ? WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr)
                    : 0;
    char *converted = bytes > 0 ? static_cast<char *>(std::malloc(bytes)) : nullptr;
    if (converted && WideCharToMultiByte(CP_ACP, 0, w, -1, converted, bytes, nullptr, nullptr) <= 0) {
        std::free(converted);
        converted = nullptr;
    }
    std::free(w);
    return converted;
}

// The notice's text is UTF-8, and so is what the ANSI call reads wherever
// the process code page is UTF-8 (the manifest, from Windows 10 1903 on);
// elsewhere the text is given in the process code page.
void notice(void *, void *owner, const char *text, const char *caption, unsigned int style) {
    char *converted = GetACP() == CP_UTF8 ? nullptr : in_process_page(text);
    MessageBoxA(static_cast<HWND>(owner), converted ? converted : text, caption, style);
    std::free(converted);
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
