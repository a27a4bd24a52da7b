// The "scramble" profile option: the line's checks and error texts, and taking the option out of a
// whole profile.
#include "tunnel/scramble/ScrambleOption.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlan::tunnel {
namespace {

// Both tables compare messages whole, so changing a word of the parser's text fails them. This one
// is for a line with nothing after the name.
const std::string kAtLeast2 =
    "ERR_PROFILE_OPTION: option_error: option 'scramble' must have at least 2 arguments";
const std::string kAtLeast3 =
    "ERR_PROFILE_OPTION: option_error: option 'scramble' must have at least 3 arguments";
// The limits are 100 characters for the method name and 255 for a key. Characters are counted as
// utf8Length does, not bytes.
const std::string kTooLong = "ERR_PROFILE_OPTION: option_error: option 'scramble' is too long";
// A carriage return inside quotes is enough for this error. It comes before the length check: 120
// letters followed by one give this text, not kTooLong.
const std::string kMultiline = "ERR_PROFILE_OPTION: option_error: option 'scramble' is multiline";

// Also the expected result for a method name the parser does not know: such a line is accepted,
// not refused.
Scramble off() {
    return {};
}
// key_len holds bytes while the length limit counts characters, so the accepted key of 255
// two-byte characters has a key_len of 510.
Scramble keyed(std::int32_t method, std::string key) {
    return {method, key.size(), key};
}
Scramble plain(std::int32_t method) {
    return {method, 0, ""};
}

// Needed for characters of several bytes, since the fill constructor of std::string repeats a
// single char only.
std::string repeat(const std::string &unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

// In rows with an error the scramble member is a filler: the loop compares it only after a
// successful parse.
struct LineCase {
    std::string line;
    std::string error; // empty: accepted
    Scramble scramble;
};

// Runs each row twice, first through splitProfileLine and parseScrambleOption, then through
// takeScrambleOption with the line set between two others, so the two ways in cannot drift apart.
// For "scramble xormask secret" both must give method 1, the key "secret" and a key_len of 6.
TEST(ScrambleOption, LineTable) {
    // Length rows come in pairs, the last accepted size and the first refused one. Surplus
    // arguments are neither used nor measured, which is why 300 letters after xorptrpos pass.
    const std::vector<LineCase> cases = {
        {"scramble", kAtLeast2, {}},
        {"scramble   \t", kAtLeast2, {}},
        {"scramble xormask", kAtLeast3, {}},
        {"scramble obfuscate", kAtLeast3, {}},
        {"scramble xormask \"\"", kAtLeast3, {}}, // an empty key never reaches the XOR step
        {"scramble obfuscate \"\" more", kAtLeast3, {}},
        {"scramble xormask secret", "", keyed(ScrambleXorMask, "secret")},
        {"scramble obfuscate secret", "", keyed(ScrambleObfuscate, "secret")},
        {"scramble xormask secret ignored", "", keyed(ScrambleXorMask, "secret")},
        {"scramble xorptrpos", "", plain(ScrambleXorPtrPos)},
        {"scramble xorptrpos extra", "", plain(ScrambleXorPtrPos)},
        {"scramble reverse extra more", "", plain(ScrambleReverse)},
        {"scramble XORMASK secret", "", off()},
        {"scramble Obfuscate", "", off()},
        {"scramble unknown", "", off()},
        {"scramble \"\"", "", off()},
        {"scramble obfuscate \"two words\"", "", keyed(ScrambleObfuscate, "two words")},
        {"scramble xormask a\\\"b", "", keyed(ScrambleXorMask, "a\"b")},
        {"  scramble\txormask\t k  ", "", keyed(ScrambleXorMask, "k")},
        {"scramble " + std::string(100, 'm'), "", off()},
        {"scramble " + std::string(101, 'm'), kTooLong, {}},
        {"scramble " + repeat("\xC3\xA9", 100), "", off()}, // 100 characters, 200 bytes
        {"scramble " + repeat("\xC3\xA9", 101), kTooLong, {}},
        {"scramble xormask " + std::string(255, 'k'), "", keyed(ScrambleXorMask, std::string(255, 'k'))},
        {"scramble xormask " + std::string(256, 'k'), kTooLong, {}},
        {"scramble obfuscate " + repeat("\xC3\xA9", 255), "",
         keyed(ScrambleObfuscate, repeat("\xC3\xA9", 255))},
        {"scramble obfuscate " + repeat("\xC3\xA9", 256), kTooLong, {}},
        {"scramble obfuscate " + std::string(256, '\x80'), kTooLong, {}}, // stray bytes count one each
        {"scramble xorptrpos " + std::string(300, 'x'), "", plain(ScrambleXorPtrPos)},
        {"scramble \"xor\rmask\" k", kMultiline, {}},
        {"scramble xormask \"a\rb\"", kMultiline, {}},
        {"scramble \"" + std::string(120, 'm') + "\r\"", kMultiline, {}},
    };
    for (const LineCase &c : cases) {
        // An ASSERT that fails leaves the whole test, so later rows do not run; the trace tells
        // which row it was.
        SCOPED_TRACE(c.line);
        const auto result = parseScrambleOption(splitProfileLine(c.line));
        if (c.error.empty()) {
            ASSERT_TRUE(result.ok()) << result.error().message;
            EXPECT_EQ(result.value(), c.scramble);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message, c.error);
        }
        // The same line inside a profile gives the same outcome.
        const auto inProfile = takeScrambleOption("client\n" + c.line + "\ndev tun\n");
        // Has to hold before the branch below, which reads the value or the error that c.error
        // calls for.
        ASSERT_EQ(inProfile.ok(), result.ok());
        if (inProfile.ok()) {
            EXPECT_EQ(inProfile.value().scramble, c.scramble);
            // Only the text of the line goes and its newline stays, so the lines after it keep
            // their numbers.
            EXPECT_EQ(inProfile.value().profile, "client\n\ndev tun\n");
        } else {
            EXPECT_EQ(inProfile.error().message, c.error);
        }
    }
}

// A name must match whole and in lower case; a trailing space or one letter more gives 0. The
// expected values are plain numbers, so renumbering the methods would fail here.
TEST(ScrambleOption, MethodNames) {
    EXPECT_EQ(from_string("xormask"), 1);
    EXPECT_EQ(from_string("xorptrpos"), 2);
    EXPECT_EQ(from_string("reverse"), 3);
    EXPECT_EQ(from_string("obfuscate"), 4);
    for (const char *other : {"", "none", "Reverse", "xormask ", "obfuscat", "obfuscatee"})
        EXPECT_EQ(from_string(other), 0) << other;
}

// The remaining text is compared only when the option is accepted; rows with an error leave it
// empty.
struct ProfileCase {
    const char *name;
    std::string profile;
    std::string error;
    Scramble scramble;
    std::string remaining;
};

TEST(ScrambleOption, ProfileTable) {
    const std::vector<ProfileCase> cases = {
        {"no option: text untouched", "client\nremote 1.2.3.4 1194\n", "", off(),
         "client\nremote 1.2.3.4 1194\n"},
        {"the later of two lines applies, both go", "scramble xormask first\nclient\nscramble reverse\n", "",
         plain(ScrambleReverse), "\nclient\n\n"},
        {"an earlier faulty line is ignored", "scramble\nscramble xorptrpos\n", "", plain(ScrambleXorPtrPos),
         "\n\n"},
        {"a later faulty line fails", "scramble xorptrpos\nscramble xormask\n", kAtLeast3, {}, ""},
        {"comment lines are not options", "# scramble xormask k\n  ; scramble\nclient\n", "", off(),
         "# scramble xormask k\n  ; scramble\nclient\n"},
        {"CRLF line ends stay out of the key", "client\r\nscramble obfuscate key\r\ndev tun\r\n", "",
         keyed(ScrambleObfuscate, "key"), "client\r\n\ndev tun\r\n"},
        {"last line without newline", "client\nscramble xormask k", "", keyed(ScrambleXorMask, "k"),
         "client\n"},
        {"quoted option name", "\"scramble\" reverse\n", "", plain(ScrambleReverse), "\n"},
        {"option name in capitals is another option", "Scramble xormask k\n", "", off(),
         "Scramble xormask k\n"},
        {"inside another block it is block content", "<ca>\nscramble xormask k\n</ca>\n", "", off(),
         "<ca>\nscramble xormask k\n</ca>\n"},
        {"a block closes only on its own tag", "<ca>\n</cert>\nscramble reverse\n</ca>\nscramble xorptrpos\n",
         "", plain(ScrambleXorPtrPos), "<ca>\n</cert>\nscramble reverse\n</ca>\n\n"},
        {"a <scramble> block is the option with multiline text",
         "client\n<scramble>\nxormask\n</scramble>\n",
         kMultiline,
         {},
         ""},
        {"an empty <scramble> block turns scrambling off and goes",
         "scramble reverse\n<scramble>\n</scramble>\ndev tun\n", "", off(), "\n\n\ndev tun\n"},
        {"empty profile", "", "", off(), ""},
    };
    for (const ProfileCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = takeScrambleOption(c.profile);
        if (c.error.empty()) {
            ASSERT_TRUE(result.ok()) << result.error().message;
            EXPECT_EQ(result.value().scramble, c.scramble);
            EXPECT_EQ(result.value().profile, c.remaining);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message, c.error);
        }
    }
}

// A valid sequence counts as one character and each byte outside one counts by itself, so the
// result cannot exceed the byte count. The surrogate ED A0 80 gives 3, while the four bytes of the
// last row give 3 because C3 A9 is one character.
TEST(ScrambleOption, Utf8Length) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9", 1},
        {"\xF0\x9F\x98\x80", 1},
        {"\xC3", 1},             // cut short
        {"\x80\x80", 2},         // stray continuation bytes
        {"\xE0\x80\x80", 3},     // overlong
        {"\xED\xA0\x80", 3},     // surrogate
        {"\xF4\x90\x80\x80", 4}, // past U+10FFFF
        {"a\xC3\xA9z", 3},
    };
    for (const auto &[text, length] : cases)
        EXPECT_EQ(utf8Length(text), length) << text;
}

} // namespace
} // namespace vorlan::tunnel
