// The platform's common dialogs and message box, through their ANSI calls.
#include <windows.h>
#include <commdlg.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/platform_windows.h"
#include "app/reasons.h"

namespace sintesi {

namespace {

// The record without its three trailing fields: 76 bytes in a 32-bit build,
// 136 in a 64-bit one. The full size is refused by older dialog versions.
// (OPENFILENAME_SIZE_VERSION_400A, spelled so the compiler can check it.)
constexpr DWORD record_size = offsetof(OPENFILENAMEA, lpTemplateName) +
                              sizeof(OPENFILENAMEA::lpTemplateName);
static_assert(sizeof(void *) == 8 ? record_size == 136 : record_size == 76);

// Shown where the process code page is not UTF-8 (Windows before 10 1903,
// where the manifest's request has no effect) and the chosen name did not
// survive the dialog's conversion. UTF-8 texts, shown through the wide call:
// the ANSI one would read them in the process code page.
constexpr const char unrepresentable_notice[] =
    "Il nome scelto, o quello di una sua cartella, contiene caratteri che questa versione di "
    "Windows non sa passare al programma: nessun file è stato letto o scritto.\n"
    "Rinominare il file o la cartella senza quei caratteri e riprovare.";
constexpr const char look_alike_notice[] =
    "Accanto al file scelto, o a una sua cartella, ce n'è un altro con un nome diverso che "
    "questa versione di Windows passa al programma come se fosse lo stesso: per non usare "
    "il file sbagliato, nessun file è stato letto o scritto.\n"
    "Rinominare uno dei due e riprovare.";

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

// `length` bytes of `text` in `code_page` as UTF-16; false when they are not
// valid there.
bool widen(const char *text, std::size_t length, UINT code_page, std::wstring *wide) {
    wide->clear();
    if (length == 0) return true;
    int count = static_cast<int>(length);
    int size = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text, count, nullptr, 0);
    if (size <= 0) return false;
    wide->resize(static_cast<std::size_t>(size));
    return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text, count, wide->data(), size) ==
           size;
}

// The name as an ANSI call in `code_page` hands it over, read back: the name
// itself where the code page has all its characters, else with "?" or
// look-alikes in their place (the system's default conversion).
std::wstring as_ansi_call_gives(const std::wstring &name, UINT code_page) {
    int count = static_cast<int>(name.size());
    int size = WideCharToMultiByte(code_page, 0, name.data(), count, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(code_page, 0, name.data(), count, narrow.data(), size, nullptr, nullptr);
    std::wstring back;
    widen(narrow.data(), narrow.size(), code_page, &back);
    return back;
}

// Names are compared as the file system does: letter case aside.
bool same_name(const std::wstring &a, const std::wstring &b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The length of the part of the path that no folder listing covers: "C:\"
// or "\\server\share\"; 0 for a relative path.
std::size_t root_length(const std::wstring &path) {
    if (path.size() >= 2 && path[1] == L':') return path.size() > 2 && is_separator(path[2]) ? 3 : 2;
    if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) return 0;
    std::size_t at = 2;
    for (int part = 0; part < 2; ++part) {
        at = path.find_first_of(L"\\/", at);
        if (at == std::wstring::npos) return path.size();
        ++at;
    }
    return at;
}

// Looks through `folder` (ending in a separator, or empty for the current
// one) for the component `name` and for the names that an ANSI call would
// hand over as `name`.
NameFault component_fault(const std::wstring &folder, const std::wstring &name, UINT code_page) {
    if (name.empty() || name == L"." || name == L"..") return NameFault::none;
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &entry,
                                      FindExSearchNameMatch, nullptr, 0);
    // A folder that cannot be listed offers nothing to compare with; opening
    // the file tells the rest.
    if (listing == INVALID_HANDLE_VALUE) return NameFault::none;
    bool exact = false;
    bool alike = false;
    do {
        std::wstring entry_name(entry.cFileName);
        if (same_name(entry_name, name))
            exact = true;
        else if (same_name(as_ansi_call_gives(entry_name, code_page), name))
            alike = true;
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
    if (!alike) return NameFault::none;
    return exact ? NameFault::look_alike : NameFault::unrepresentable;
}

void wide_notice(void *owner, const char *text) {
    std::wstring wide;
    widen(text, std::strlen(text), CP_UTF8, &wide);
    MessageBoxW(static_cast<HWND>(owner), wide.c_str(), L"Errore", MB_OK | MB_ICONERROR);
}

// A dialog's result, once its choice is checked: a refused choice is told
// in a notice and reported as a failed dialog.
int checked(WindowsDialogs *dialogs, const DialogRecord *record, int shown) {
    dialogs->refused = false;
    if (shown != 1) return shown;
    NameFault fault = chosen_name_fault(record->file, GetACP());
    if (fault == NameFault::none) return 1;
    dialogs->refused = true;
    wide_notice(record->owner,
                fault == NameFault::look_alike ? look_alike_notice : unrepresentable_notice);
    return 0;
}

int open_dialog(void *context, DialogRecord *record) {
    OPENFILENAMEA ofn;
    fill_record(&ofn, record);
    int shown = GetOpenFileNameA(&ofn);
    return checked(static_cast<WindowsDialogs *>(context), record, shown);
}

int save_dialog(void *context, DialogRecord *record) {
    OPENFILENAMEA ofn;
    fill_record(&ofn, record);
    int shown = GetSaveFileNameA(&ofn);
    return checked(static_cast<WindowsDialogs *>(context), record, shown);
}

unsigned long extended_error(void *context) {
    if (static_cast<WindowsDialogs *>(context)->refused) return CDERR_DIALOGFAILURE;
    return CommDlgExtendedError();
}

// The notice's text is UTF-8, and so is what the ANSI call reads wherever
// the process code page is UTF-8 (the manifest, from Windows 10 1903 on);
// elsewhere the text is given in the process code page.
void notice(void *, void *owner, const char *text, const char *caption, unsigned int style) {
    char *converted = GetACP() == CP_UTF8 ? nullptr : in_code_page(text, CP_UTF8, CP_ACP);
    MessageBoxA(static_cast<HWND>(owner), converted ? converted : text, caption, style);
    std::free(converted);
}

static_assert(dialog_flags == (OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY |
                               OFN_OVERWRITEPROMPT));
static_assert(dialog_buffer_too_small == FNERR_BUFFERTOOSMALL);
static_assert((notice_ok | notice_error_icon) == (MB_OK | MB_ICONERROR));

}  // namespace

NameFault chosen_name_fault(const char *path, unsigned code_page) {
    if (code_page == CP_UTF8) return NameFault::none;
    // "?" stands in no Windows file name: it is the conversion's stand-in.
    if (std::strchr(path, '?')) return NameFault::unrepresentable;
    std::wstring wide;
    if (!widen(path, std::strlen(path), code_page, &wide)) return NameFault::unrepresentable;
    std::size_t start = root_length(wide);
    while (start < wide.size()) {
        std::size_t end = std::min(wide.find_first_of(L"\\/", start), wide.size());
        NameFault fault =
            component_fault(wide.substr(0, start), wide.substr(start, end - start), code_page);
        if (fault != NameFault::none) return fault;
        start = end + 1;
    }
    return NameFault::none;
}

Platform windows_platform(WindowsDialogs *dialogs) {
    return Platform{dialogs, open_dialog, save_dialog, extended_error, notice};
}

}  // namespace sintesi
