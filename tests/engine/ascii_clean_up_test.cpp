/*
 * Tests AsciiCleanUp, which reduces UTF-8 text to ASCII. It folds accented Windows-1252 letters to
 * their base letter, turns some symbols into lookalike characters, and drops the rest of the code
 * page along with tabs and line breaks. Characters outside the code page, NUL and bytes that are
 * not UTF-8 are kept unchanged. At log level 5 it writes a "Converted" line for each character it
 * keeps unchanged and for each one mapped by its first table, but not for folded accents or
 * removed characters. An input of 32767 characters is refused with an Overflow error instead of a
 * result.
 */
#include "engine/ascii_clean_up.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/text_utils.h"
#include "support/engine_world.h"

namespace veltrax {
namespace {

using ::testing::HasSubstr;

class AsciiCleanUpTest : public ::testing::Test {
protected:
    // Fails the test when no result comes back, and returns a marker string so that the caller's
    // comparison fails too.
    std::string clean(const std::string& text) {
        auto result = AsciiCleanUp(world.log, text);
        EXPECT_TRUE(result.has_value());
        return result.value_or("<none>");
    }
    // Counts the conversion prefix across the whole log, so the count grows over successive calls
    // in one test.
    std::size_t logLines() {
        const auto log = world.logText();
        std::size_t lines = 0;
        for (std::size_t at = log.find("AsciiCleanUp, Converted "); at != std::string::npos;
             at = log.find("AsciiCleanUp, Converted ", at + 1)) {
            ++lines;
        }
        return lines;
    }
    test::EngineWorld world;
};

TEST_F(AsciiCleanUpTest, FoldsAccentedLettersAndRemovesTheRest) {
    EXPECT_EQ(clean("Café"), "Cafe");
    EXPECT_EQ(clean("Ñandú"), "Nandu");
    EXPECT_EQ(clean("ÌÍ"), "ii");
    // Æ is not expanded into two letters; like ½, it is dropped.
    EXPECT_EQ(clean("Æon"), "on");
    EXPECT_EQ(clean("½"), "");
    EXPECT_EQ(clean("€ƒ†Šš§ŽžŸ¥Ý¡£ª²³ÇÐÑ×ØÞßçðøñýÿþ"), "EfTSSSZZYYY!La23CDNxObBcoonyyp");
    // Tab, CR and LF are all removed.
    EXPECT_EQ(clean("a\tb\r\nc\r\n"), "abc");
    // Built with an explicit length so the embedded NUL survives; it is kept as is.
    EXPECT_EQ(clean(std::string("x\0y", 3)), std::string("x\0y", 3));
}

TEST_F(AsciiCleanUpTest, EveryWindows1252CodeFollowsTheTables) {
    // Built by code so that the whole range is covered once.
    const std::string expected[] = {"A", "E", "i", "O", "U", "a", "e", "i", "o", "u"};
    const int firsts[] = {192, 200, 204, 210, 217, 224, 232, 236, 242, 249};
    const int lasts[] = {197, 203, 207, 214, 220, 229, 235, 239, 246, 252};
    for (int i = 0; i < 10; ++i) {
        for (int code = firsts[i]; code <= lasts[i]; ++code) {
            std::string in;
            // fromWindows1252 gives the code point for a code-page byte, and appendUtf8 encodes
            // it, so the input is in UTF-8 form.
            text::appendUtf8(in, text::fromWindows1252(code));
            EXPECT_EQ(clean(in), expected[i]) << code;
        }
    }
    // Each of these codes yields empty output.
    for (const int code : {127, 129, 130, 132, 133, 135, 136, 137, 139, 140, 141, 143, 153, 155,
                           157, 160, 162, 164, 166, 168, 169, 171, 177, 180, 191, 198, 230, 247}) {
        std::string in;
        text::appendUtf8(in, text::fromWindows1252(code));
        EXPECT_EQ(clean(in), "") << code;
    }
}

TEST_F(AsciiCleanUpTest, LogsUnchangedAndFirstStageCharactersOnly) {
    world.logAt(5);
    EXPECT_EQ(clean(""), "");
    EXPECT_EQ(logLines(), 0U);

    EXPECT_EQ(clean("ab"), "ab");
    // Each unchanged letter logs its own line, so two characters give two lines.
    EXPECT_EQ(logLines(), 2U);
    EXPECT_THAT(world.logText(), HasSubstr(": AsciiCleanUp, Converted a to a\r\n"));

    EXPECT_EQ(clean("€é\t"), "Ee");
    // Only the € line is added: é, folded by a later stage, and the removed tab write nothing, so
    // the total goes from 2 to 3.
    EXPECT_EQ(logLines(), 3U);
    EXPECT_THAT(world.logText(), HasSubstr(": AsciiCleanUp, Converted € to E\r\n"));
}

TEST_F(AsciiCleanUpTest, ConversionLinesAreLevelFiveLines) {
    // At level 4 the level-5 conversion lines are filtered out.
    world.logAt(4);
    EXPECT_EQ(clean("€"), "E");
    EXPECT_EQ(logLines(), 0U);
    world.logAt(5);
    EXPECT_EQ(clean("€"), "E");
    EXPECT_EQ(logLines(), 1U);
}

TEST_F(AsciiCleanUpTest, CharactersOutsideTheCodePageStayAndAreLogged) {
    world.logAt(5);
    // Greek letters and a CJK character lie outside the code page, so they pass unchanged and are
    // logged as converted to themselves.
    EXPECT_EQ(clean("αβ漢"), "αβ漢");
#ifdef _WIN32
    // The log file is in the system code page, 1252 under the tests' Wine: it has no 漢.
    EXPECT_THAT(world.logText(), HasSubstr("Converted ? to ?\r\n"));
#else
    // Elsewhere the log is UTF-8, so the character is written as it is.
    EXPECT_THAT(world.logText(), HasSubstr("Converted 漢 to 漢\r\n"));
#endif
    // A byte that is not UTF-8 is kept as it came.
    EXPECT_EQ(clean("a\xFF"), "a\xFF");
}

TEST_F(AsciiCleanUpTest, LongestTextIsCleanedAndOneMoreCharacterIsRefused) {
    // 32766 characters is the longest accepted input, and no box is shown.
    EXPECT_EQ(clean(std::string(32766, 'x')).size(), 32766U);
    EXPECT_TRUE(world.runtime.boxes.empty());

    // One character more gives no result and reports error 6, Overflow, both in a box and as a log
    // record ending in three dashes.
    EXPECT_FALSE(AsciiCleanUp(world.log, std::string(32767, 'x')).has_value());
    ASSERT_EQ(world.runtime.boxes.size(), 1U);
    EXPECT_EQ(world.runtime.boxes[0].text,
              "Error No: 6 - Overflow\r\nSource: Veltrax\r\n"
              "DLL Context: Veltrax.exe - Func: AsciiCleanUp(dataIn As String)");
    EXPECT_THAT(world.logText(), HasSubstr("AsciiCleanUp(dataIn As String)---\r\n"));
}

}  // namespace
}  // namespace veltrax
