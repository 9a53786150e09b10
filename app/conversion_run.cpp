// The conversion run and the file chooser, on top of the platform's dialogs.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "acquire/tag_parser.h"
#include "acquire/tag_records.h"
#include "app/messages.h"
#include "app/platform.h"
#include "app/reasons.h"
#include "app/target_name.h"
#include "compact/document.h"

namespace sintesi {

namespace {

constexpr unsigned long first_capacity = 260;
constexpr const char *error_caption = "Errore";

// Fills the 64-byte filter area with one entry: description, NUL, pattern,
// NUL; the zero fill ends the list.
void fill_filter_area(char (&area)[filter_area_size], const char *pattern) {
    std::memset(area, 0, sizeof area);
    const char *description = pattern ? "File validi" : "Tutti i file (*.*)";
    const char *shown = pattern ? pattern : "*.*";
    std::size_t used = std::strlen(description) + 1;
    std::memcpy(area, description, used);
    // Room for the pattern, its NUL and the NUL that ends the list.
    std::snprintf(area + used, sizeof area - used - 1, "%s", shown);
}

// The first capacity holds the initial name with its NUL: 260, or the
// smallest doubling of 260 that is large enough.
unsigned long starting_capacity(const char *initial_name) {
    unsigned long capacity = first_capacity;
    if (!initial_name) return capacity;
    std::size_t needed = std::strlen(initial_name) + 1;
    while (capacity < needed) capacity *= 2;
    return capacity;
}

// The notice of a failed conversion: `text` (its message and a sentence
// saying why), or the message alone when no memory was left for the text.
void show_failure(const Platform *platform, char *text, const char *message) {
    platform->notice(platform->context, nullptr, text ? text : message, error_caption,
                     notice_ok | notice_error_icon);
    std::free(text);
}

char *refusal_notice(const char *source, const AcquireNote &note) {
    return acquire_notice(source, note, read_source_line(source, note.refused_line));
}

}  // namespace

int choose_file(const Platform *platform, void *owner, const char *pattern,
                const char *initial_name, char **chosen) {
    char filter[filter_area_size];
    fill_filter_area(filter, pattern);
    const bool save = initial_name != nullptr;
    const char *retry_notice = save ? "Errore in GetSaveFileName(). Riprova."
                                    : "Errore in GetOpenFileName(). Riprova.";
    unsigned long capacity = starting_capacity(initial_name);
    for (;;) {
        char *buffer = static_cast<char *>(std::calloc(capacity, 1));
        if (!buffer) return -1;
        DialogRecord record;
        std::memset(&record, 0, sizeof record);
        if (save) std::memcpy(buffer, initial_name, std::strlen(initial_name) + 1);
        record.owner = owner;
        record.filter = filter;
        record.file = buffer;
        record.max_file = capacity;
        record.flags = dialog_flags;
        record.default_ext = pattern;
        int shown = save ? platform->save_dialog(platform->context, &record)
                         : platform->open_dialog(platform->context, &record);
        if (shown == 1) {
            *chosen = buffer;
            return 0;
        }
        std::free(buffer);
        unsigned long error = platform->extended_error(platform->context);
        if (error == dialog_no_error) return 1;
        if (error != dialog_buffer_too_small) return -1;
        capacity *= 2;
        platform->notice(platform->context, owner, retry_notice, error_caption,
                         notice_ok | notice_error_icon);
    }
}

int run_conversion(const Platform *platform) {
    char *source = nullptr;
    char *proposal = nullptr;
    char *target = nullptr;
    TagSet tags{};
    do {
        if (choose_file(platform, nullptr, "*.svg", nullptr, &source) != 0) break;
        proposal = derive_target_name(source);
        if (!proposal) break;
        if (choose_file(platform, nullptr, "*.svg", proposal, &target) != 0) break;
        AcquireNote read_note;
        if (!acquire_tags(source, &tags, &read_note)) {
            show_failure(platform, refusal_notice(source, read_note), acquire_failed);
            break;
        }
        // The Save dialog has asked before an existing target is replaced.
        WriteNote write_note;
        if (!write_compact_document(target, &tags, true, &write_note)) {
            if (source_refused_on_write(write_note, &read_note))
                show_failure(platform, refusal_notice(source, read_note), acquire_failed);
            else
                show_failure(platform, write_notice(target, write_note), write_failed);
            break;
        }
    } while (false);
    release_tags(&tags);
    std::free(source);
    std::free(target);
    std::free(proposal);
    return 0;
}

}  // namespace sintesi
