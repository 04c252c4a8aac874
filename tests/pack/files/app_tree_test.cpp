// Gathering an application folder: order, links, and every refusal with its message.
#include "pack/files/app_tree.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "pack/bundle/entry_list_writer.h"
#include "pack/files/pack_error.h"
#include "tests/pack/support/temp_dir.h"

namespace fs = std::filesystem;

// Turns a refusal into its message so that tests can search it. The fallback text holds none of
// the expected fragments, so an accepted folder fails the search. An exception of another type is
// not caught and fails the test by itself.
static std::string refusal(const fs::path& app, const fs::path& main) {
    try {
        gather_app_tree(app, main);
    } catch (const PackError& error) {
        return error.what();
    }
    return "(accepted)";
}

// Keeps the order of the files, which is what the callers compare.
static std::vector<std::u16string> names_of(const std::vector<TreeFile>& files) {
    std::vector<std::u16string> names;
    for (const TreeFile& file : files)
        names.push_back(file.name);
    return names;
}

TEST(GatherAppTree, SortsByUtf16UnitsNotByBytes) {
    TempDir temp;
    fs::path app = temp.path() / "app";
    // U+FF21 sorts after U+10000 in UTF-8 bytes but before it in UTF-16 units.
    for (const char* name : {"main.dll", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1", "B", "a/b"})
        write_text_file(app / name, "x");
    // The main module leads although "B" and "a\b" sort before it; the rest follow by unit. "B" is
    // 0x42 and "a" is 0x61. U+1F600 begins with the surrogate 0xD83D, which is below 0xFF21,
    // whereas in UTF-8 its lead byte 0xF0 is above 0xEF.
    std::vector<std::u16string> expected = {u"main.dll", u"B", u"a\\b", u"\U0001F600", u"\uFF21"};
    EXPECT_EQ(expected, names_of(gather_app_tree(app, "main.dll")));
}

TEST(GatherAppTree, TakesTheMainModuleWithEitherSeparator) {
    TempDir temp;
    fs::path app = temp.path() / "app";
    for (const char* name : {"a.txt", "bin/sub/tool.exe", "bin/z.dll"})
        write_text_file(app / name, "x");
    // On Linux a backslash is an ordinary character in a file name, so the last two spellings
    // match no path until their separators are converted. All three must put the same entry first,
    // ahead of "a.txt".
    for (const char* main : {"bin/sub/tool.exe", "bin\\sub\\tool.exe", "bin\\sub/tool.exe"}) {
        SCOPED_TRACE(main);
        std::vector<std::u16string> expected = {u"bin\\sub\\tool.exe", u"a.txt", u"bin\\z.dll"};
        EXPECT_EQ(expected, names_of(gather_app_tree(app, main)));
    }
}

TEST(GatherAppTree, FollowsLinksToFilesInsideAndRefusesOthers) {
    TempDir temp;
    fs::path app = temp.path() / "app";
    write_text_file(app / "main.dll", "m");
    write_text_file(app / "real/data.txt", "inside");
    write_text_file(temp.path() / "outside.txt", "outside");
    // The relative target is resolved from the link's own folder, so this link stays inside the
    // application folder.
    fs::create_symlink("real/data.txt", app / "alias.txt");
    std::vector<TreeFile> files = gather_app_tree(app, "main.dll");
    ASSERT_EQ(3u, files.size());
    // After the main module, "alias.txt" sorts ahead of "real\data.txt". The entry keeps the
    // link's name but has the target's size: 6 bytes for "inside", not the 13 characters of the
    // path stored in the link.
    EXPECT_EQ(u"alias.txt", files[1].name);
    EXPECT_EQ(6u, files[1].size);

    struct Case { const char* what; fs::path target; bool directory; const char* message; };
    // The two relative targets are resolved inside the application folder, so these cases fail for
    // what the target is and not for where it lies.
    const Case cases[] = {
        {"outside", temp.path() / "outside.txt", false, "it is a link that leads outside APP_DIR"},
        {"dangling", "nothing-here", false, "it is a link to nothing"},
        {"directory", "real", true, "it is a link to something other than a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path link = app / "link";
        if (c.directory)
            fs::create_directory_symlink(c.target, link);
        else
            fs::create_symlink(c.target, link);
        std::string message = refusal(app, "main.dll");
        // The closing quote shows that the message names the link itself, at the end of a quoted
        // path.
        EXPECT_NE(std::string::npos, message.find("link'")) << message;
        EXPECT_NE(std::string::npos, message.find(c.message)) << message;
        // Removes the link and not its target. Every case uses the same path, so the next link
        // could not be created while this one exists.
        fs::remove(link);
    }
}

TEST(GatherAppTree, RefusesWhatTheLauncherCanNotUnpackNamingTheFile) {
    // The files are paths below the application folder, and the message is a fragment that the
    // refusal must contain.
    struct Case { const char* what; std::vector<std::string> files; std::string main; std::string message; };
    // Five folders of 200 units and a file of 19: 1,024 units with the backslashes.
    std::string long_name;
    // Folders of 200 units stay below the limit of 255 for one component, so only the total length
    // is at fault: 5 * 201 + 19 = 1024, one more than allowed.
    for (int i = 0; i < 5; ++i)
        long_name += std::string(200, 'd') + "/";
    long_name += std::string(19, 'f');
    // Apart from the cases about the main module, each folder holds a sound "main.dll", so the
    // refusal must come from the other files. Several of these names, and the pair that differs
    // only in letter case, can be created only on a file system that allows them, as Linux ones
    // usually do.
    const Case cases[] = {
        {"main missing", {"other.dll"}, "main.dll", "the main module '"},
        {"main outside", {"main.dll"}, "../main.dll", "the main module '../main.dll' lies outside APP_DIR"},
        {"main outside, backslashes", {"main.dll"}, "..\\main.dll", "lies outside APP_DIR"},
        {"main absolute", {"main.dll"}, "/etc/hostname", "lies outside APP_DIR"},
        {"main a folder", {"main.dll/inner"}, "main.dll", "is not a regular file"},
        {"name too long", {"main.dll", long_name}, "main.dll",
         "can't be packed: its name has more than 1023 UTF-16 units (1024)"},
        {"reserved character", {"main.dll", "a:b"}, "main.dll", "a:b' can't be packed: its name has the reserved character ':'"},
        {"backslash in a Linux name", {"main.dll", "a\\b"}, "main.dll", "its name has the reserved character '\\'"},
        {"control character", {"main.dll", "a\x01"}, "main.dll", "its name has a control character"},
        {"device name", {"main.dll", "sub/aux.txt"}, "main.dll", "aux.txt' can't be packed: its name has the device name 'AUX'"},
        {"device folder", {"main.dll", "LPT3/x"}, "main.dll", "its name has the device name 'LPT3'"},
        {"trailing dot", {"main.dll", "dir./x"}, "main.dll", "its name has a component that ends in a dot or blank"},
        {"trailing blank", {"main.dll", "x "}, "main.dll", "its name has a component that ends in a dot or blank"},
        {"invalid UTF-8", {"main.dll", "bad\xFF"}, "main.dll", "its name is not valid UTF-8"},
        {"letter case", {"main.dll", "sub/Data.txt", "sub/data.TXT"}, "main.dll",
         "'sub\\Data.txt' and 'sub\\data.TXT' can't both be packed: their names differ only in letter case"},
        {"file and folder", {"main.dll", "Lib", "lib/x.dll"}, "main.dll",
         "'Lib' and 'lib\\x.dll' can't both be packed: a file and a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case: a bad name left over from an earlier case could be refused
        // first and hide the one under test.
        TempDir temp;
        fs::path app = temp.path() / "app";
        fs::create_directories(app);
        for (const std::string& file : c.files)
            write_text_file(app / file, "x");
        std::string message = refusal(app, c.main);
        EXPECT_NE(std::string::npos, message.find(c.message)) << message;
    }
}

TEST(GatherAppTree, RefusesAMissingFolder) {
    TempDir temp;
    EXPECT_NE(std::string::npos, refusal(temp.path() / "none", "m.dll").find("is not a folder"));
}

// The sink drops the bytes it is given, since only the outcome of reading the files matters here.
static std::string entry_list_refusal(const std::vector<TreeFile>& files) {
    try {
        write_tree_entry_list(files, [](const unsigned char*, size_t) {}, nullptr);
    } catch (const PackError& error) {
        return error.what();
    }
    return "(accepted)";
}

// Unreadable as root too: a file that changes between the walk and the reading, or
// whose permissions forbid reading when the tests do not run as root.
TEST(WriteTreeEntryList, RefusesAFileThatCanNotBeReadAsGathered) {
    TempDir temp;
    fs::path app = temp.path() / "app";
    write_text_file(app / "main.dll", "m");
    write_text_file(app / "shrinks", "0123456789");
    write_text_file(app / "grows", "0123456789");
    // Records a size of 10 bytes for both files. The same list is used for every attempt below, so
    // each change on disk contradicts what was gathered.
    std::vector<TreeFile> files = gather_app_tree(app, "main.dll");
    fs::resize_file(app / "shrinks", 4);
    EXPECT_NE(std::string::npos, entry_list_refusal(files).find("shrinks': it is shorter than"));
    // Restores the first file, so that the next refusal can come only from the one that grew, now
    // 19 bytes against the 10 recorded.
    write_text_file(app / "shrinks", "0123456789");
    write_text_file(app / "grows", "0123456789 and more");
    EXPECT_NE(std::string::npos, entry_list_refusal(files).find("grows': it grew while"));
    // Root reads files whatever their permissions, so this part would find nothing refused there.
    // "grows" is restored first because it sorts ahead of "shrinks" and would otherwise be refused
    // before the unreadable file is reached.
    if (geteuid() != 0) {
        write_text_file(app / "grows", "0123456789");
        fs::permissions(app / "shrinks", fs::perms::none);
        EXPECT_NE(std::string::npos, entry_list_refusal(files).find("can't read '"));
    }
}
