// Arbitrary profile text through the option parser: no crash, and what it accepts is sound.
#include "tunnel/scramble/ScrambleOption.h"

#include <cstdlib>

using namespace vorlan::tunnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    (void)splitProfileLine(text);
    const auto result = takeScrambleOption(text);
    if (!result.ok()) {
        if (result.error().message.rfind("ERR_PROFILE_OPTION: option_error: option 'scramble'", 0) != 0)
            std::abort();
        return 0;
    }
    const Scramble &s = result.value().scramble;
    if (s.method < 0 || s.method > 4 || s.key_len != s.key.size()) std::abort();
    const bool keyed = s.method == ScrambleXorMask || s.method == ScrambleObfuscate;
    if (keyed != !s.key.empty() || utf8Length(s.key) > 255 ||
        s.key.find_first_of("\r\n") != std::string::npos)
        std::abort();
    // Nothing of the option is left behind: the remaining text holds no option and stays as it is.
    const auto again = takeScrambleOption(result.value().profile);
    if (!again.ok() || again.value().scramble != Scramble{} ||
        again.value().profile != result.value().profile)
        std::abort();
    if (result.value().profile.size() > size) std::abort();
    return 0;
}
