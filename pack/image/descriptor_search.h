// Where the payload descriptor stands in the bytes of a stub or of the image in front of
// a payload, in either of its forms: the one search that packing, verify and list share.
#pragma once

#include <cstddef>
#include <vector>

struct DescriptorSearch {
    enum Outcome { FOUND, ABSENT, REPEATED, CUT_SHORT };
    Outcome outcome;
    size_t offset;      // the first marker's offset, unless ABSENT
    size_t bytes;       // the size of its form
    bool has_settings;  // the form with the launch settings (else the earlier 32 bytes)
};

// Looks for the marker of the form with settings and, only where it is absent, for that of
// the earlier form. REPEATED: the marker stands more than once; CUT_SHORT: the bytes end
// inside the descriptor's form.
DescriptorSearch search_payload_descriptor(const std::vector<unsigned char>& bytes);
