// The .ico file format (a 6-byte header, 16-byte entries, image data) and the group
// resource (the same header, 14-byte entries naming RT_ICON ids instead of offsets).
#include "pack/resources/icon_resources.h"

#include <algorithm>

#include "pack/files/byte_order.h"
#include "pack/files/pack_error.h"

static constexpr size_t ICON_HEADER_BYTES = 6;
static constexpr size_t FILE_ENTRY_BYTES = 16;
static constexpr size_t GROUP_ENTRY_BYTES = 14;
static constexpr uint16_t ICON_TYPE = 1;
static constexpr uint16_t ICON_GROUP_ID = 1;
static constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// A DIB starts with its header's own size, so this number is both a length and the value is_bitmap
// looks for.
static constexpr uint32_t BITMAP_INFO_HEADER_BYTES = 40;

static bool is_png(const std::vector<unsigned char>& data) {
    return data.size() >= sizeof PNG_SIGNATURE && std::equal(PNG_SIGNATURE, PNG_SIGNATURE + 8, data.begin());
}

// The size must exceed the header, so a header with nothing behind it is refused; testing it first
// also guarantees the four bytes that read_u32 needs.
static bool is_bitmap(const std::vector<unsigned char>& data) {
    return data.size() > BITMAP_INFO_HEADER_BYTES && read_u32(data.data()) == BITMAP_INFO_HEADER_BYTES;
}

// The count of a valid icon header at bytes, or 0.
static size_t icon_header_count(const unsigned char* bytes, size_t size) {
    // The length test stands first so that the reads stay inside the bytes. A header that is valid
    // but lists no image also gives 0, so callers can't tell it from a bad one.
    if (size < ICON_HEADER_BYTES || read_u16(bytes) != 0 || read_u16(bytes + 2) != ICON_TYPE)
        return 0;
    return read_u16(bytes + 4);
}

std::vector<IconImage> parse_icon_file(const std::vector<unsigned char>& bytes, const std::string& what) {
    size_t count = icon_header_count(bytes.data(), bytes.size());
    if (count == 0)
        throw PackError(what + " is not an icon file (.ico)");
    // Checks the whole entry table once, so the loop can read entries without further tests. With
    // 3 images the file needs at least 6 + 3 * 16 = 54 bytes.
    if (ICON_HEADER_BYTES + count * FILE_ENTRY_BYTES > bytes.size())
        throw PackError(what + " is cut short: it ends inside its list of images");
    std::vector<IconImage> images;
    // Entries may all name one large image; copies beyond the file's own size are refused.
    uint64_t bytes_left = bytes.size();
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* entry = bytes.data() + ICON_HEADER_BYTES + i * FILE_ENTRY_BYTES;
        // Held in 64 bits so that offset + size can't wrap: 0xFFFFFFF0 + 0x20 would come to 0x10
        // in 32 bits and pass the range test.
        uint64_t size = read_u32(entry + 8);
        uint64_t offset = read_u32(entry + 12);
        if (size == 0 || offset + size > bytes.size())
            throw PackError(what + " is cut short: image " + std::to_string(i + 1) + " is not all there");
        // Bounds the sum of the sizes, and so the memory copied. In a 1000-byte file, two entries
        // that both name the same 600 bytes fail at the second, when 400 are left.
        if (size > bytes_left)
            throw PackError(what + " is damaged: its images overlap");
        bytes_left -= size;
        // Skips entry[3], the reserved byte. A width or height of 0 is kept as it is, so that it
        // can be written back unchanged.
        IconImage image{entry[0], entry[1], entry[2], read_u16(entry + 4), read_u16(entry + 6), {}};
        image.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                          bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
        if (!is_png(image.data) && !is_bitmap(image.data))
            throw PackError(what + " is not an icon file (.ico): image " + std::to_string(i + 1) +
                            " is neither PNG nor a bitmap");
        images.push_back(std::move(image));
    }
    return images;
}

std::vector<IconImage> icon_images_from_resources(const std::vector<Resource>& resources,
                                                  const std::string& what) {
    // No group at all is an ordinary case and gives an empty list; a group that is present but
    // empty or cut short throws below.
    const Resource* group = find_resource(resources, RESOURCE_TYPE_GROUP_ICON);
    if (group == nullptr)
        return {};
    const std::vector<unsigned char>& bytes = group->data;
    size_t count = icon_header_count(bytes.data(), bytes.size());
    if (count == 0 || ICON_HEADER_BYTES + count * GROUP_ENTRY_BYTES > bytes.size())
        throw PackError(what + " has an icon group that is damaged");
    std::vector<IconImage> images;
    // A group may name one icon many times; copies beyond the icons' own bytes are refused.
    uint64_t bytes_left = 0;
    // Sums the icons of every id and language, which sets the budget for the copies made below.
    for (const Resource& resource : resources)
        if (resource.type == ResourceName{u"", RESOURCE_TYPE_ICON})
            bytes_left += resource.data.size();
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* entry = bytes.data() + ICON_HEADER_BYTES + i * GROUP_ENTRY_BYTES;
        // The 2-byte id sits at offset 12, where an .ico entry has its 4-byte file offset. The
        // entry's own size field is not read; the size of the icon found counts.
        ResourceName icon_name{u"", read_u16(entry + 12)};
        const Resource* icon = find_resource(resources, RESOURCE_TYPE_ICON, icon_name);
        if (icon == nullptr)
            throw PackError(what + " has an icon group that names icon " + std::to_string(icon_name.id) +
                            ", which it does not have");
        // With icons of 300 and 500 bytes the budget is 800; a group that names the larger one
        // twice fails the second time, as only 300 are left.
        if (icon->data.size() > bytes_left)
            throw PackError(what + " has an icon group that names its icons more than once");
        bytes_left -= icon->data.size();
        images.push_back(IconImage{entry[0], entry[1], entry[2], read_u16(entry + 4), read_u16(entry + 6), icon->data});
    }
    return images;
}

// Builds the group's bytes while adding the icons, then adds the group last. The count and the ids
// are 16 bits wide, which holds for lists from parse_icon_file and icon_images_from_resources,
// whose own counts are 16 bits. An empty list would leave a group that names nothing, which
// icon_images_from_resources refuses as damaged.
void put_icon_resources(std::vector<Resource>& resources, const std::vector<IconImage>& images) {
    remove_resources(resources, RESOURCE_TYPE_ICON);
    remove_resources(resources, RESOURCE_TYPE_GROUP_ICON);
    std::vector<unsigned char> group;
    append_le(group, 0, 2);
    append_le(group, ICON_TYPE, 2);
    append_le(group, images.size(), 2);
    for (size_t i = 0; i < images.size(); ++i) {
        const IconImage& image = images[i];
        // Ids start at 1 and follow the order of images, so the entry and the resource pushed
        // below name the same icon.
        auto id = static_cast<uint16_t>(i + 1);
        // The trailing 0 is the reserved byte; with the fields after it each entry comes to 4 + 2
        // + 2 + 4 + 2 = 14 bytes.
        group.insert(group.end(), {image.width, image.height, image.color_count, 0});
        append_le(group, image.planes, 2);
        append_le(group, image.bit_count, 2);
        append_le(group, image.data.size(), 4);
        append_le(group, id, 2);
        resources.push_back(Resource{{u"", RESOURCE_TYPE_ICON}, {u"", id}, RESOURCE_LANGUAGE_NEUTRAL, image.data});
    }
    resources.push_back(Resource{{u"", RESOURCE_TYPE_GROUP_ICON}, {u"", ICON_GROUP_ID}, RESOURCE_LANGUAGE_NEUTRAL,
                                 std::move(group)});
}

std::vector<IconSummary> read_icon_group(const std::vector<unsigned char>& group) {
    // Never throws: an invalid header of 6 bytes or more gives count 0 and an empty loop, and
    // anything shorter than a header fails the size test.
    size_t count = icon_header_count(group.data(), group.size());
    std::vector<IconSummary> summaries;
    if (ICON_HEADER_BYTES + count * GROUP_ENTRY_BYTES > group.size())
        return summaries;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* entry = group.data() + ICON_HEADER_BYTES + i * GROUP_ENTRY_BYTES;
        // A byte can't hold 256, so 0 is turned into it here; IconImage keeps the raw 0.
        summaries.push_back({entry[0] == 0 ? 256u : entry[0], entry[1] == 0 ? 256u : entry[1], read_u16(entry + 6)});
    }
    return summaries;
}
