// Reads and writes the resource directory: 16-byte tables, 8-byte entries whose high bit
// marks a name string or a subdirectory, 16-byte data entries holding RVAs.
#include "pack/resources/resource_section.h"

#include <algorithm>

#include "pack/files/byte_order.h"
#include "pack/files/pack_error.h"

// Turns a PE image's resource directory into a flat list of resources, and such a list back into
// the bytes of a section. Reading starts in read_image_resources and descends by read_directory
// through type, name and language, with one ResourceWalk holding the bounds, the remaining
// allowances and the list. Writing sorts the list, lets plan_section fix where each part starts,
// then fills a buffer of the planned size. The filling goes through the groups in the order of the
// planning and with the same sizes, so a change to one needs the same change in the other.
static constexpr size_t DIRECTORY_TABLE_BYTES = 16;
static constexpr size_t DIRECTORY_ENTRY_BYTES = 8;
// Only the RVA and size in the first 8 bytes are used; the rest is ignored in reading and stays
// zero in writing.
static constexpr size_t DATA_ENTRY_BYTES = 16;
// The 12 bytes in front of the two counts are likewise not read, and are left zero in the tables
// written here.
static constexpr size_t NAMED_COUNT_OFFSET = 12;
static constexpr size_t NUMBERED_COUNT_OFFSET = 14;
static constexpr uint32_t HIGH_BIT = 0x80000000;
static constexpr size_t RESOURCE_DATA_ALIGNMENT = 8;
static constexpr int DIRECTORY_LEVELS = 3;

namespace {
// The state of one read, shared by the whole recursion: found grows while the two allowances
// shrink. It refers to the caller's image, layout and name, so it must not outlive that call.
struct ResourceWalk {
    const std::vector<unsigned char>& image;
    const PeLayout& layout;
    uint64_t section_offset;  // the file offset of the directory's start
    uint32_t section_size;
    const std::string& what;
    std::vector<Resource> found;
    // Tables may be shared or point back at each other: without these bounds, three
    // levels of one full table fan out to trillions of entries and copies.
    uint64_t entries_left;     // what the directory holds when no entry is visited twice
    uint64_t data_bytes_left;  // what the file holds when no data is copied twice

    [[noreturn]] void fail(const std::string& reason) const {
        throw PackError(what + " has a damaged resource directory: " + reason);
    }
    // Takes an offset from the directory's start, not an RVA, and checks the whole span before
    // handing out a pointer. The sum is made in 64 bits so that a large offset can't wrap back
    // into range. That the section itself lies in the image was checked before the walk was made.
    const unsigned char* at(uint32_t offset, size_t count) const {
        if (uint64_t{offset} + count > section_size)
            fail("an entry lies outside it");
        return image.data() + section_offset + offset;
    }
};
}  // namespace

static ResourceName read_entry_name(const ResourceWalk& walk, uint32_t field) {
    ResourceName name;
    // A clear high bit means a number, of which the low 16 bits are kept. With the bit set the
    // rest is the offset of a string: 0x80000120 leads to 0x120.
    if ((field & HIGH_BIT) == 0) {
        name.id = static_cast<uint16_t>(field);
        return name;
    }
    uint32_t offset = field & ~HIGH_BIT;
    // The string has no terminator but starts with its length in UTF-16 units, so a length of 5
    // means 10 bytes behind these two.
    uint16_t length = read_u16(walk.at(offset, 2));
    const unsigned char* units = walk.at(offset + 2, size_t{length} * 2);
    for (size_t i = 0; i < length; ++i)
        name.text.push_back(static_cast<char16_t>(read_u16(units + 2 * i)));
    // Empty text is how ResourceName marks a number, so an empty string would turn into the number
    // held in id.
    if (name.text.empty())
        walk.fail("a name is empty");
    return name;
}

static void read_data_entry(ResourceWalk& walk, uint32_t offset, const Resource& where) {
    const unsigned char* entry = walk.at(offset, DATA_ENTRY_BYTES);
    uint32_t rva = read_u32(entry);
    uint32_t size = read_u32(entry + 4);
    // Tables and strings are found by offset, but the data by RVA, so it is looked up through the
    // sections and may lie outside the directory.
    std::optional<uint64_t> data_at = file_offset_of_rva(walk.layout, rva, size);
    if (!data_at || *data_at + size > walk.image.size())
        walk.fail("a resource's data is not in the file");
    // Compared before the subtraction, which could otherwise wrap the unsigned allowance round to
    // a huge one.
    if (size > walk.data_bytes_left)
        walk.fail("its resources' data, taken together, is larger than the file");
    walk.data_bytes_left -= size;
    Resource resource = where;
    resource.data.assign(walk.image.begin() + static_cast<std::ptrdiff_t>(*data_at),
                         walk.image.begin() + static_cast<std::ptrdiff_t>(*data_at + size));
    walk.found.push_back(std::move(resource));
}

static void read_directory(ResourceWalk& walk, uint32_t offset, int level, const Resource& where) {
    const unsigned char* table = walk.at(offset, DIRECTORY_TABLE_BYTES);
    size_t count = size_t{read_u16(table + NAMED_COUNT_OFFSET)} + read_u16(table + NUMBERED_COUNT_OFFSET);
    // Covers all entries at once, so the reads in the loop need no checks of their own.
    const unsigned char* entries = walk.at(offset + DIRECTORY_TABLE_BYTES, count * DIRECTORY_ENTRY_BYTES);
    // Charged before going down into any entry, so tables that point at each other use up the
    // allowance and end in an error.
    if (count > walk.entries_left)
        walk.fail("its tables are visited more than once (shared or in a loop)");
    walk.entries_left -= count;
    for (size_t i = 0; i < count; ++i) {
        uint32_t name_field = read_u32(entries + i * DIRECTORY_ENTRY_BYTES);
        uint32_t target = read_u32(entries + i * DIRECTORY_ENTRY_BYTES + 4);
        // Each entry starts from a fresh copy of what the upper levels found, so that its type,
        // name or language doesn't pass to its neighbours.
        Resource next = where;
        if (level == 0)
            next.type = read_entry_name(walk, name_field);
        else if (level == 1)
            next.name = read_entry_name(walk, name_field);
        else
            next.language = static_cast<uint16_t>(name_field);
        bool is_directory = (target & HIGH_BIT) != 0;
        // Levels 0 and 1 must lead to tables and level 2 to data: at level 2, 2 + 1 < 3 is false,
        // so a further table is refused. This also keeps the recursion three calls deep.
        if (is_directory != (level + 1 < DIRECTORY_LEVELS))
            walk.fail("its levels are not type, name and language");
        if (is_directory)
            read_directory(walk, target & ~HIGH_BIT, level + 1, next);
        else
            read_data_entry(walk, target, next);
    }
}

std::vector<Resource> read_image_resources(const std::vector<unsigned char>& image, const PeLayout& layout,
                                           const std::string& what) {
    DataDirectory directory = layout.directory(RESOURCE_DIRECTORY_INDEX);
    // Having no resources is not damage; the caller gets an empty list.
    if (directory.rva == 0 || directory.size == 0)
        return {};
    std::optional<uint64_t> start = file_offset_of_rva(layout, directory.rva, directory.size);
    if (!start || *start + directory.size > image.size())
        throw PackError(what + " has a damaged resource directory: it is not in the file");
    // The allowances follow from the sizes: a directory of 800 bytes can hold at most 100 entries,
    // and the data copied may not exceed the image's own size.
    ResourceWalk walk{image,
                      layout,
                      *start,
                      directory.size,
                      what,
                      {},
                      directory.size / DIRECTORY_ENTRY_BYTES,
                      image.size()};
    read_directory(walk, 0, 0, Resource{});
    return walk.found;
}

// --- writing ---------------------------------------------------------------------------

static std::u16string upper_ascii(const std::u16string& text) {
    // Folds only a to z and leaves other units alone. The result serves for ordering; the names
    // written keep their own case.
    std::u16string upper = text;
    for (char16_t& unit : upper)
        if (unit >= u'a' && unit <= u'z')
            unit = static_cast<char16_t>(unit - u'a' + u'A');
    return upper;
}

// Named before numbered; names by upper-case form, numbers ascending.
static bool name_before(const ResourceName& left, const ResourceName& right) {
    // One is a name and the other a number, so left comes first exactly when it is the one with
    // text.
    if (left.text.empty() != right.text.empty())
        return !left.text.empty();
    if (!left.text.empty())
        return upper_ascii(left.text) < upper_ascii(right.text);
    return left.id < right.id;
}

// Orders by type, then name, then language. group_resources depends on it, since it looks only at
// the group it opened last.
static bool resource_before(const Resource& left, const Resource& right) {
    if (!(left.type == right.type))
        return name_before(left.type, right.type);
    if (!(left.name == right.name))
        return name_before(left.name, right.name);
    return left.language < right.language;
}

namespace {
// The pointer and the indices refer to the sorted list, which must not be reordered or resized
// while the groups are in use.
struct NameGroup {
    const ResourceName* name;
    std::vector<size_t> resources;  // one per language
};
struct TypeGroup {
    const ResourceName* type;
    std::vector<NameGroup> names;
};
// Where each part of the section starts, in the order they are written.
struct SectionPlan {
    std::vector<TypeGroup> types;
    // One table for each type, listing its names. The table of the types themselves is at offset 0
    // and needs no field.
    size_t type_tables = 0;
    // One table for each name, listing its languages.
    size_t name_tables = 0;
    size_t data_entries = 0;
    size_t strings = 0;
    size_t data = 0;
    size_t end = 0;
};
}  // namespace

static std::vector<TypeGroup> group_resources(const std::vector<Resource>& resources) {
    std::vector<TypeGroup> types;
    for (size_t index = 0; index < resources.size(); ++index) {
        const Resource& resource = resources[index];
        if (types.empty() || !(*types.back().type == resource.type))
            types.push_back({&resource.type, {}});
        std::vector<NameGroup>& names = types.back().names;
        // In a sorted list equal languages of one name are neighbours, so comparing with the last
        // index is enough to find a duplicate.
        if (names.empty() || !(*names.back().name == resource.name))
            names.push_back({&resource.name, {}});
        else if (resources[names.back().resources.back()].language == resource.language)
            throw PackError("two resources of the same type, name and language");
        names.back().resources.push_back(index);
    }
    return types;
}

static size_t string_bytes(const ResourceName& name) {
    // Two bytes of length and two for each unit, so a name of three letters takes 8. A number is
    // kept in the entry itself and takes none.
    return name.text.empty() ? 0 : 2 + 2 * name.text.size();
}

static SectionPlan plan_section(const std::vector<Resource>& resources) {
    SectionPlan plan;
    plan.types = group_resources(resources);
    // For a single numbered resource with 10 bytes of data: type_tables is 16 + 8 = 24,
    // name_tables 24 + 24 = 48, data_entries 48 + 24 = 72, strings 72 + 16 = 88, data also 88 as
    // it is already aligned, and end is 98 rounded up to 104.
    plan.type_tables = DIRECTORY_TABLE_BYTES + plan.types.size() * DIRECTORY_ENTRY_BYTES;
    plan.name_tables = plan.type_tables;
    size_t strings = 0;
    for (const TypeGroup& type : plan.types) {
        plan.name_tables += DIRECTORY_TABLE_BYTES + type.names.size() * DIRECTORY_ENTRY_BYTES;
        // Counted once for every entry that shows it, with no sharing of equal names, because
        // name_field writes a string each time it is called.
        strings += string_bytes(*type.type);
        for (const NameGroup& name : type.names)
            strings += string_bytes(*name.name);
    }
    plan.data_entries = plan.name_tables;
    for (const TypeGroup& type : plan.types)
        for (const NameGroup& name : type.names)
            plan.data_entries += DIRECTORY_TABLE_BYTES + name.resources.size() * DIRECTORY_ENTRY_BYTES;
    plan.strings = plan.data_entries + resources.size() * DATA_ENTRY_BYTES;
    plan.data = align_up(plan.strings + strings, RESOURCE_DATA_ALIGNMENT);
    plan.end = plan.data;
    // Rounds up behind every resource, so the next one starts aligned; the writing loop has to
    // take the same steps to stay inside end.
    for (const Resource& resource : resources)
        plan.end = align_up(plan.end + resource.data.size(), RESOURCE_DATA_ALIGNMENT);
    return plan;
}

namespace {
// Writes tables and names at moving positions inside the section's bytes.
struct SectionWriter {
    std::vector<unsigned char>& bytes;
    // The next free byte in the string area, moved on by name_field.
    size_t strings_at;

    void table(size_t offset, const std::vector<const ResourceName*>& names, size_t numbered_count) {
        write_u16(bytes.data() + offset + NAMED_COUNT_OFFSET, names.size() - numbered_count);
        write_u16(bytes.data() + offset + NUMBERED_COUNT_OFFSET, numbered_count);
    }
    // Gives the first half of an entry. For a name it also writes the string and uses up its
    // space, so it must be called exactly once for each entry planned.
    uint32_t name_field(const ResourceName& name) {
        if (name.text.empty())
            return name.id;
        uint32_t field = HIGH_BIT | static_cast<uint32_t>(strings_at);
        write_u16(bytes.data() + strings_at, name.text.size());
        for (size_t i = 0; i < name.text.size(); ++i)
            write_u16(bytes.data() + strings_at + 2 + 2 * i, name.text[i]);
        strings_at += string_bytes(name);
        return field;
    }
    // Writes target as given: callers set the high bit for a table and leave it clear for a data
    // entry.
    void entry(size_t at, uint32_t name, uint32_t target) {
        write_u32(bytes.data() + at, name);
        write_u32(bytes.data() + at + 4, target);
    }
};
}  // namespace

static size_t numbered_names(const std::vector<const ResourceName*>& names) {
    return static_cast<size_t>(std::count_if(names.begin(), names.end(),
                                             [](const ResourceName* name) { return name->text.empty(); }));
}

std::vector<unsigned char> build_resource_section(std::vector<Resource> resources, uint32_t section_rva) {
    // Sorts this function's own copy, and must do so before the planning, whose groups point into
    // it.
    std::stable_sort(resources.begin(), resources.end(), resource_before);
    SectionPlan plan = plan_section(resources);
    // Zero-filled, so padding and unused header fields need no writing. An empty list gives 16
    // bytes: a table of types with both counts zero.
    std::vector<unsigned char> bytes(plan.end, 0);
    SectionWriter writer{bytes, plan.strings};

    std::vector<const ResourceName*> type_names;
    for (const TypeGroup& type : plan.types)
        type_names.push_back(type.type);
    writer.table(0, type_names, numbered_names(type_names));
    // These four run through their areas at different speeds: type_table moves on with each type,
    // name_table with each name, and the two data positions with each resource.
    size_t type_table = plan.type_tables;
    size_t name_table = plan.name_tables;
    size_t data_entry = plan.data_entries;
    size_t data = plan.data;
    for (size_t t = 0; t < plan.types.size(); ++t) {
        const TypeGroup& type = plan.types[t];
        writer.entry(DIRECTORY_TABLE_BYTES + t * DIRECTORY_ENTRY_BYTES, writer.name_field(*type.type),
                     HIGH_BIT | static_cast<uint32_t>(type_table));
        std::vector<const ResourceName*> names;
        for (const NameGroup& name : type.names)
            names.push_back(name.name);
        writer.table(type_table, names, numbered_names(names));
        for (size_t n = 0; n < type.names.size(); ++n) {
            const NameGroup& name = type.names[n];
            writer.entry(type_table + DIRECTORY_TABLE_BYTES + n * DIRECTORY_ENTRY_BYTES,
                         writer.name_field(*name.name), HIGH_BIT | static_cast<uint32_t>(name_table));
            // Languages are always numbers, so only this count is set and the count of names stays
            // zero.
            write_u16(bytes.data() + name_table + NUMBERED_COUNT_OFFSET, name.resources.size());
            for (size_t l = 0; l < name.resources.size(); ++l) {
                const Resource& resource = resources[name.resources[l]];
                writer.entry(name_table + DIRECTORY_TABLE_BYTES + l * DIRECTORY_ENTRY_BYTES, resource.language,
                             static_cast<uint32_t>(data_entry));
                // An RVA, unlike the offsets in the tables: data at 0x58 in a section at 0x5000
                // gives 0x5058. The bytes are therefore valid only at section_rva.
                write_u32(bytes.data() + data_entry, section_rva + data);
                write_u32(bytes.data() + data_entry + 4, resource.data.size());
                std::copy(resource.data.begin(), resource.data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(data));
                // The same rounding as in plan_section, so the last resource ends at plan.end at
                // the latest.
                data = align_up(data + resource.data.size(), RESOURCE_DATA_ALIGNMENT);
                data_entry += DATA_ENTRY_BYTES;
            }
            name_table += DIRECTORY_TABLE_BYTES + name.resources.size() * DIRECTORY_ENTRY_BYTES;
        }
        type_table += DIRECTORY_TABLE_BYTES + type.names.size() * DIRECTORY_ENTRY_BYTES;
    }
    return bytes;
}
