#include "acquire/tag_records.h"

#include <cstdlib>

namespace sintesi {

void release_tags(TagSet *tags) {
    if (!tags) return;
    std::free(tags->line_table.text);
    std::free(tags->records);
    *tags = TagSet{};
}

}  // namespace sintesi
