/*
 * Finds the scramble option in a profile's text, checks it and hands back both the parsed value
 * and the text without it. takeScrambleOption walks the lines once, tracking whether it is inside
 * a tagged block, and notes the byte range and items of each match. Only after the walk does the
 * last match go to parseScrambleOption, whose error ends the whole call. Names are compared after
 * splitProfileLine has resolved quotes and backslashes, except for close tags, which are matched
 * against the raw line.
 */
#include "tunnel/scramble/ScrambleOption.h"

#include <algorithm>
#include <optional>

namespace vorlan::tunnel {
namespace {

constexpr std::size_t kMethodLimit = 100;
// Both limits count characters as utf8Length does, not bytes: 255 four-byte characters pass and
// give a key of 1020 bytes.
constexpr std::size_t kKeyLimit = 255;
constexpr std::string_view kOptionName = "scramble";

// The reason is joined straight onto the quoted name, so each one passed in begins with its own
// space.
ScrambleOptionError optionError(std::string_view reason) {
    return {"ERR_PROFILE_OPTION: option_error: option 'scramble'" + std::string(reason)};
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Empty when the argument passes, otherwise the option error's reason.
std::optional<ScrambleOptionError> validateArgument(const std::string &argument, std::size_t limit) {
    // A <scramble> block with even one line inside is refused here, because takeScrambleOption
    // ends each stored line with a newline.
    if (argument.find_first_of("\r\n") != std::string::npos) return optionError(" is multiline");
    if (utf8Length(argument) > limit) return optionError(" is too long");
    return std::nullopt;
}

// Line without its trailing CR/LF characters.
std::string_view trimLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

// A '#' or ';' marks a comment only as the first non-blank character; later in a line it is
// ordinary text and stays in its item.
bool isCommentOrBlank(std::string_view line) {
    for (char c : line) {
        if (c == '#' || c == ';') return true;
        if (!isSpace(c)) return false;
    }
    return true;
}

// The size test comes first so that item[1] exists, and it also turns away "<>", which has no
// name.
bool isOpenTag(const std::string &item) {
    return item.size() >= 3 && item.front() == '<' && item[1] != '/' && item.back() == '>';
}

// The line must be exactly "</", the tag and ">", so an indented close tag does not end a block.
// Checking the size first keeps both substr calls in range.
bool isCloseTag(std::string_view line, std::string_view tag) {
    return line.size() == tag.size() + 3 && line.substr(0, 2) == "</" && line.back() == '>' &&
           line.substr(2, tag.size()) == tag;
}

} // namespace

std::size_t utf8Length(std::string_view text) {
    std::size_t count = 0;
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < text.size()) {
        const unsigned char c = byte(i);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (c < 0x80) {
            length = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            // E0 with a second byte below A0 would be an overlong form, and ED with one above 9F a
            // surrogate. E0 80 80 is therefore ill-formed and counts as three.
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        // length is still 0 for a byte that cannot start a sequence, such as a stray 80 or C0. The
        // size test keeps the loop from reading past a sequence cut off at the end.
        bool wellFormed = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; wellFormed && k < length; ++k) {
            const unsigned char next = byte(i + k);
            wellFormed = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        }
        // After an ill-formed start only one byte is skipped, so the next is judged afresh: E2 41
        // counts as two, the second being a plain 'A'.
        i += wellFormed ? length : 1;
        ++count;
    }
    return count;
}

std::vector<std::string> splitProfileLine(std::string_view line) {
    std::vector<std::string> items;
    std::string item;
    bool defined = false, inQuote = false, escaped = false;
    for (char c : line) {
        bool literal = false;
        if (escaped) {
            escaped = false;
            literal = true;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            inQuote = !inQuote;
        } else {
            literal = true;
        }
        // The opening quote alone marks the item as present, which is how "" becomes an empty item
        // instead of vanishing.
        if (inQuote) defined = true;
        if (!literal) continue;
        if (!isSpace(c) || inQuote) {
            defined = true;
            item += c;
        } else if (defined) {
            items.push_back(std::move(item));
            item.clear();
            defined = false;
        }
    }
    if (defined) items.push_back(std::move(item));
    return items;
}

ScrambleResult<Scramble> parseScrambleOption(const std::vector<std::string> &items) {
    if (items.size() < 2) return optionError(" must have at least 2 arguments");
    if (auto error = validateArgument(items[1], kMethodLimit)) return *error;
    Scramble scramble;
    scramble.method = from_string(items[1]);
    if (scramble.method == ScrambleXorMask || scramble.method == ScrambleObfuscate) {
        // An empty key ("") counts as a missing one: the XOR step would have no period.
        if (items.size() < 3 || items[2].empty()) return optionError(" must have at least 3 arguments");
        if (auto error = validateArgument(items[2], kKeyLimit)) return *error;
        scramble.key = items[2];
        // This is in bytes, unlike the limit above: a two-byte character counts once there and
        // twice here.
        scramble.key_len = scramble.key.size();
    }
    return scramble;
}

ScrambleResult<ScrambledProfile> takeScrambleOption(std::string_view profile) {
    struct Span {
        std::size_t begin, end;
    };
    std::vector<Span> removed;
    // Each match overwrites the one before, so an earlier option is taken out of the text without
    // its arguments being checked.
    std::optional<std::vector<std::string>> last;

    bool inBlock = false;
    std::string blockTag, blockContent;
    std::size_t blockBegin = 0;

    std::size_t pos = 0;
    while (pos < profile.size()) {
        const std::size_t newline = profile.find('\n', pos);
        const std::size_t next = newline == std::string_view::npos ? profile.size() : newline + 1;
        const std::string_view line = trimLineEnd(profile.substr(pos, next - pos));
        if (inBlock) {
            if (isCloseTag(line, blockTag)) {
                inBlock = false;
                if (blockTag == kOptionName) {
                    last = std::vector<std::string>{blockTag, blockContent};
                    // The range covers the open tag, the content and the close tag. It is recorded
                    // only on closing, so an unclosed block stays in the text.
                    removed.push_back({blockBegin, next});
                }
            } else if (blockTag == kOptionName) {
                blockContent.append(line);
                blockContent += '\n';
            }
        } else if (!isCommentOrBlank(line)) {
            std::vector<std::string> items = splitProfileLine(line);
            if (!items.empty() && isOpenTag(items.front())) {
                inBlock = true;
                blockTag = items.front().substr(1, items.front().size() - 2);
                blockContent.clear();
                blockBegin = pos;
            } else if (!items.empty() && items.front() == kOptionName) {
                last = std::move(items);
                removed.push_back({pos, next});
            }
        }
        pos = next;
    }

    ScrambledProfile result;
    if (last) {
        auto parsed = parseScrambleOption(*last);
        if (!parsed) return parsed.error();
        result.scramble = std::move(parsed.value());
    }
    result.profile.reserve(profile.size());
    // The ranges are ascending and never overlap, since pos only moves forward, so one pass
    // copying the gaps between them is enough.
    std::size_t copied = 0;
    for (const Span &span : removed) {
        result.profile.append(profile.substr(copied, span.begin - copied));
        // An empty line for each one taken out: the rest keeps its line numbers.
        const auto taken = profile.substr(span.begin, span.end - span.begin);
        result.profile.append(std::size_t(std::count(taken.begin(), taken.end(), '\n')), '\n');
        copied = span.end;
    }
    result.profile.append(profile.substr(copied));
    return result;
}

} // namespace vorlan::tunnel
