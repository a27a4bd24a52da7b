#pragma once
// The "scramble" profile option: its line's syntax and checks, and taking it out of a profile text
// before the rest goes to openvpn (which does not know the option).
#include "tunnel/scramble/Scramble.h"

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorlan::tunnel {

// A refused option: the whole profile evaluation fails with this text
// ("ERR_PROFILE_OPTION: option_error: option 'scramble' …").
struct ScrambleOptionError {
    std::string message;
    bool operator==(const ScrambleOptionError &) const = default;
};

template <class T> class ScrambleResult {
public:
    ScrambleResult(T value) : data_(std::move(value)) {}
    ScrambleResult(ScrambleOptionError error) : data_(std::move(error)) {}
    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T &value() const { return std::get<0>(data_); }
    T &value() { return std::get<0>(data_); }
    const ScrambleOptionError &error() const { return std::get<1>(data_); }

private:
    std::variant<T, ScrambleOptionError> data_;
};

// Splits one profile line into its items the way the profile parser does: blanks separate items,
// double quotes group (an empty "" is an item), a backslash takes the next character literally.
std::vector<std::string> splitProfileLine(std::string_view line);

// Checks one "scramble" option (items[0] is the option name) and builds its value.
ScrambleResult<Scramble> parseScrambleOption(const std::vector<std::string> &items);

// Characters as the length limits count them: a well-formed UTF-8 sequence is one, every byte of an
// ill-formed one is one.
std::size_t utf8Length(std::string_view text);

struct ScrambledProfile {
    Scramble scramble;   // method 0 when the profile has no "scramble" option
    // The profile with its "scramble" lines emptied (each line ends as before,
    // so the others keep their numbers), otherwise byte for byte the same.
    std::string profile;
};

// Finds every "scramble" option of a profile (lines, or a <scramble> block), applies the last one,
// and empties their lines in the text. Comment lines and the insides of other blocks are left alone.
ScrambleResult<ScrambledProfile> takeScrambleOption(std::string_view profile);

} // namespace vorlan::tunnel
