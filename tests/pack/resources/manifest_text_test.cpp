// The well-formedness check of a user's manifest, and the execution level read and set.
#include "pack/resources/manifest_text.h"

#include <gtest/gtest.h>

#include "pack/files/pack_error.h"

// Feeds manifest texts to check_manifest_text, which returns quietly for a usable one and throws
// PackError with a reason otherwise. Its second argument is the name under which messages speak of
// the manifest. The last test reads the execution level with execution_level_of, changes it with
// with_execution_level and reads it again.
TEST(CheckManifestText, AcceptsWellFormedManifestsAndNamesWhatIsWrongOtherwise) {
    // These hold what a simple check could trip over: a byte order mark, a prefixed root, comments
    // and processing instructions around the root, blanks around '=', markup inside CDATA and
    // comments, and the highest code point, 10FFFF.
    const char* accepted[] = {
        "<assembly/>",
        "\xEF\xBB\xBF<?xml version='1.0'?>\r\n<!-- c -->\n<asm:assembly xmlns:asm='urn:x'></asm:assembly>\n<?pi?>\n",
        "<assembly a=\"&lt;&amp;&#65;&#x41;\" b = 'x'><![CDATA[<not a tag>]]>text &gt; <e/><f></f><!--<g>--></assembly>",
        "<assembly>&#9;&#x10FFFF;\t<!-- a - b --></assembly>",
    };
    for (const char* text : accepted) {
        SCOPED_TRACE(text);
        EXPECT_NO_THROW(check_manifest_text(text, "m"));
    }
    struct Case { const char* text; const char* message; };
    const Case refused[] = {
        {"", "m is not well-formed XML: no root element (line 1)"},
        {"<assembly>", "element 'assembly' is not closed"},
        {"<assembly><a></b></assembly>", "end tag 'b' does not close the open element"},
        {"<assembly/><assembly/>", "something follows the root element"},
        {"<assembly a=1/>", "an attribute value is not quoted"},
        {"<assembly a='1'b='2'/>", "attributes must be separated by blanks"},
        {"<assembly a='<'/>", "'<' in an attribute value"},
        {"<assembly>&#;</assembly>", "'&' does not start a reference"},
        {"<!DOCTYPE assembly><assembly/>", "no root element"},
        {"<assembly><!DOCTYPE x></assembly>", "a document type declaration is not allowed"},
        {"<assembly><!-- open</assembly>", "a comment is not closed"},
        {"text<assembly/>", "no root element"},
        {"<assembly>\n\n<a></assembly>", "(line 3)"},
        {"<assembly>\xC3</assembly>", "it is not valid UTF-8"},
        {"<application/>", "m is not a manifest: its root element is 'application', not 'assembly'"},
        {"<assembly>\x01</assembly>", "a character that XML does not allow (line 1)"},
        {"<assembly a='\x1b'/>", "a character that XML does not allow"},
        {"<assembly>\xEF\xBF\xBE</assembly>", "a character that XML does not allow"},
        {"<assembly><!-- a -- b --></assembly>", "'--' inside a comment"},
        {"<assembly><!-- a ---></assembly>", "'--' inside a comment"},
        {"<!-- a -- b --><assembly/>", "'--' inside a comment"},
        {"<assembly>&#0;</assembly>", "'&#0;' names no character that XML allows"},
        {"<assembly a='&#x1;'/>", "'&#x1;' names no character"},
        {"<assembly>&#xD800;</assembly>", "names no character"},
        {"<assembly>&#1114112;</assembly>", "names no character"},
        {"<assembly>&#x99999999999999999999;</assembly>", "names no character"},
        {"<assembly>a ]]> b</assembly>", "']]>' outside a CDATA section"},
        {"<assembly/><?xml version='1.0'?>", "an XML declaration that does not begin the document"},
        {"<assembly><a></assembly></a>", "end tag 'assembly' does not close the open element"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.text);
        // Caught by hand because the message is checked too, which EXPECT_THROW can't do.
        try {
            check_manifest_text(c.text, "m");
            // Reached only if nothing was thrown; it records the failure and the loop goes on with
            // the next text.
            ADD_FAILURE() << "accepted";
        } catch (const PackError& error) {
            EXPECT_NE(std::string::npos, std::string(error.what()).find(c.message)) << error.what();
        }
    }
}

TEST(CheckManifestText, RefusesANulCharacterAnywhere) {
    // The lengths are passed along because a string made from a bare literal would end at its
    // first NUL.
    const std::string texts[] = {std::string("<assembly>\0</assembly>", 22),
                                 std::string("<assembly a='\0'/>", 18),
                                 std::string("<!--\0--><assembly/>", 20)};
    for (const std::string& text : texts) {
        // The size labels the case, as the texts themselves contain NUL characters.
        SCOPED_TRACE(text.size());
        try {
            check_manifest_text(text, "m");
            ADD_FAILURE() << "accepted";
        } catch (const PackError& error) {
            EXPECT_NE(std::string::npos, std::string(error.what()).find("a NUL character"))
                << error.what();
        }
    }
}

TEST(ExecutionLevel, IsReadAndChangedInTheRequestedExecutionLevelElementOnly) {
    // The root has a 'level' attribute of its own, and uiAccess stands before the right one, so
    // neither the first 'level' nor the first attribute is the one wanted.
    const std::string manifest = "<assembly level='x'><requestedPrivileges>\n"
                                 "<requestedExecutionLevel uiAccess=\"false\" level=\"asInvoker\"/>"
                                 "</requestedPrivileges></assembly>";
    EXPECT_EQ("asInvoker", execution_level_of(manifest));
    std::string changed = with_execution_level(manifest, "requireAdministrator", "m");
    // Only the value between the quotes differs; the line break, the attribute order and the other
    // quotes stay as they were.
    EXPECT_EQ("<assembly level='x'><requestedPrivileges>\n"
              "<requestedExecutionLevel uiAccess=\"false\" level=\"requireAdministrator\"/>"
              "</requestedPrivileges></assembly>",
              changed);
    EXPECT_EQ("requireAdministrator", execution_level_of(changed));
    // An empty string means that there is no requestedExecutionLevel element; the root's own level
    // does not count.
    EXPECT_EQ("", execution_level_of("<assembly level='asInvoker'/>"));
    // The level can only be replaced, not added: without the element the call throws.
    EXPECT_THROW(with_execution_level("<assembly/>", "asInvoker", "m"), PackError);
}
