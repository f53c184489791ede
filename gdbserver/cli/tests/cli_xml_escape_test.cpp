// Texts from loader files and paths in the XML documents: markup characters,
// white space in attributes, control characters and bytes that are not UTF-8.
#include <gtest/gtest.h>

#include "cli/cli_xml_text.h"
#include "cli_info_test_support.h"

namespace {

struct EscapeCase {
  const char* name;
  std::string text;
  std::string escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.name;
}

class XmlEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(XmlEscape, GivesCharacterDataThatReadsBackAsTheText) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(cliXmlEscape(c.text), c.escaped);
  // In an attribute and as element content, xmllint reads the document and
  // gives back the text (with U+FFFD where the text could not be kept).
  const std::string doc = "<e a=\"" + cliXmlEscape(c.text) + "\">" + cliXmlEscape(c.text) + "</e>";
  EXPECT_WELL_FORMED(doc);
}

const std::string kFffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Texts, XmlEscape,
    testing::Values(
        EscapeCase{"plain", "SIM_SPI_FLASH", "SIM_SPI_FLASH"}, EscapeCase{"empty", "", ""},
        EscapeCase{"markup", "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        EscapeCase{"entity_text_is_escaped_again", "&amp;", "&amp;amp;"},
        EscapeCase{"white_space_kept_in_attributes", "a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
        EscapeCase{"control_characters",
                   std::string("a\x01\x1f"
                               "b",
                               4),
                   "a" + kFffd + kFffd + "b"},
        EscapeCase{"nul", std::string("a\0b", 3), "a" + kFffd + "b"},
        EscapeCase{"delete_is_allowed", "a\x7f", "a\x7f"},
        EscapeCase{"utf8_kept", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x94\x8C",
                   "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x94\x8C"},
        EscapeCase{"latin1_byte", "M\xFCnchen", "M" + kFffd + "nchen"},
        EscapeCase{"cut_sequence_at_end", "ab\xE2\x82", "ab" + kFffd + kFffd},
        EscapeCase{"overlong_slash", "\xC0\xAF", kFffd + kFffd},
        EscapeCase{"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        EscapeCase{"past_u10ffff", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        EscapeCase{"non_characters_fffe_ffff", "\xEF\xBF\xBE\xEF\xBF\xBF", kFffd + kFffd},
        EscapeCase{"lone_continuation_byte", "\x80x", kFffd + "x"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

} // namespace
