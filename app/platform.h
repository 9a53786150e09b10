// What the conversion run needs from the desktop: the two file dialogs, the
// reason a dialog ended without a choice, and a modal notice. One table of
// calls per platform (platform_windows.cpp, platform_linux.cpp); the tests
// drive the run with a scripted one.
#pragma once

namespace sintesi {

// The dialog flags the chooser always passes: explorer style, the file must
// exist (Open), read-only box hidden, confirm before replacing (Save).
inline constexpr unsigned long dialog_explorer = 0x80000;
inline constexpr unsigned long dialog_file_must_exist = 0x1000;
inline constexpr unsigned long dialog_hide_read_only = 0x4;
inline constexpr unsigned long dialog_overwrite_prompt = 0x2;
inline constexpr unsigned long dialog_flags = dialog_explorer | dialog_file_must_exist |
                                              dialog_hide_read_only | dialog_overwrite_prompt;

// Extended error codes of a dialog that returned without a choice.
inline constexpr unsigned long dialog_no_error = 0;            // cancelled or closed
inline constexpr unsigned long dialog_error_init = 0x0002;     // could not be shown
inline constexpr unsigned long dialog_buffer_too_small = 0x3003;

// Notice style: one OK button and the error icon.
inline constexpr unsigned int notice_ok = 0x0;
inline constexpr unsigned int notice_error_icon = 0x10;

inline constexpr int filter_area_size = 64;

// The fields of the dialog record that the chooser sets; every other field of
// the platform's record stays zero.
struct DialogRecord {
    void *owner;
    const char *filter;       // filter area: pairs of description, pattern; "" ends
    char *file;               // name buffer, `max_file` bytes, pre-filled for Save
    unsigned long max_file;
    unsigned long flags;
    const char *default_ext;  // the pattern unchanged, or null
};

struct Platform {
    void *context;
    // Modal dialogs: 1 when `record->file` holds the chosen full path, any
    // other value when nothing was chosen (then extended_error tells why).
    int (*open_dialog)(void *context, DialogRecord *record);
    int (*save_dialog)(void *context, DialogRecord *record);
    unsigned long (*extended_error)(void *context);
    // Modal notice of a UTF-8 text, whose lines are separated by line feeds;
    // waits until the user has acknowledged it.
    void (*notice)(void *context, void *owner, const char *text, const char *caption,
                   unsigned int style);
};

// Asks for one file: the Open dialog when `initial_name` is null, else the
// Save dialog starting from it. 0: `*chosen` holds a new heap string (free
// it); 1: cancelled; -1: failed. On 1 and -1 `*chosen` is left unchanged.
int choose_file(const Platform *platform, void *owner, const char *pattern,
                const char *initial_name, char **chosen);

// One conversion: source, proposal, target, parse, write, notices, clean-up.
// The entry's arguments play no part. Always returns 0.
int run_conversion(const Platform *platform);

}  // namespace sintesi
