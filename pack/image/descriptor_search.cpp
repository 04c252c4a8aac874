// The payload descriptor found by its marker.
#include "pack/image/descriptor_search.h"

#include <algorithm>

#include "format/payload_descriptor_layout.h"

// Finds the descriptor by scanning for the marker of the form with settings, then for the earlier
// one. The marker that matched fixes the size and has_settings, and the same marker is used to
// look for a repeat.
DescriptorSearch search_payload_descriptor(const std::vector<unsigned char>& bytes) {
    auto search = [&](const unsigned char* marker,
                      std::vector<unsigned char>::const_iterator from) {
        return std::search(from, bytes.end(), marker, marker + PAYLOAD_MARKER_BYTES);
    };
    DescriptorSearch found{DescriptorSearch::FOUND, 0, sizeof(PayloadDescriptor), true};
    const unsigned char* marker = PAYLOAD_MARKER;
    auto first = search(marker, bytes.begin());
    if (first == bytes.end()) {
        marker = PAYLOAD_MARKER_WITHOUT_SETTINGS;
        found.bytes = PAYLOAD_DESCRIPTOR_WITHOUT_SETTINGS_BYTES;
        found.has_settings = false;
        first = search(marker, bytes.begin());
    }
    if (first == bytes.end()) {
        found.outcome = DescriptorSearch::ABSENT;
        return found;
    }
    found.offset = static_cast<size_t>(first - bytes.begin());
    // Starting one byte on finds even an overlapping second marker. A repeat outranks a cut-short
    // form, since the offset is then ambiguous anyway.
    if (search(marker, first + 1) != bytes.end())
        found.outcome = DescriptorSearch::REPEATED;
    else if (bytes.size() - found.offset < found.bytes)
        found.outcome = DescriptorSearch::CUT_SHORT;
    return found;
}
