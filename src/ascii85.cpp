// vorlant: ASCII85, the text that /ASCII85Decode reads the compressed
// samples of a compact document from. Four bytes are a number written as
// five digits in base 85 from '!', four zero bytes the one letter 'z', and
// the last one to three bytes n + 1 digits. The text stands in lines of at
// most 80 characters, and no line begins with '%', which is an ASCII85
// digit: a spooler would take such a line for a comment of the document's
// structure. A line that would begin with it begins with a space, which
// the filter skips.
#include "vorlant.h"

#include <algorithm>
#include <cstring>

static std::array<std::uint8_t, 4> a85group; // bytes of a group not yet written
static unsigned a85held;                     // 0 to 3 of them
static unsigned a85column;                   // characters on the current line

// Lay out text as lines of the document.
static void a85lines(const char *text, std::size_t n)
{
    std::array<char, 1 << 14> out;
    std::size_t k = 0;
    while (n > 0) {
        if (k + 82 > out.size()) {
            std::fwrite(out.data(), 1, k, stdout);
            k = 0;
        }
        if (a85column == 0 && *text == '%') {
            out[k++] = ' ';
            a85column = 1;
        }
        std::size_t take = std::min<std::size_t>(n, 80 - a85column);
        std::memcpy(out.data() + k, text, take);
        k += take;
        text += take;
        n -= take;
        a85column += static_cast<unsigned>(take);
        if (a85column == 80) {
            out[k++] = '\n';
            a85column = 0;
        }
    }
    std::fwrite(out.data(), 1, k, stdout);
}

// The value of a group: its four bytes, the first the most significant.
static std::uint32_t a85value(const std::uint8_t *g)
{
    return static_cast<std::uint32_t>(g[0]) << 24 | static_cast<std::uint32_t>(g[1]) << 16 |
           static_cast<std::uint32_t>(g[2]) << 8 | g[3];
}

// The five digits of the group value v, or the first `digits` of them.
static char *a85digits(std::uint32_t v, char *to, unsigned digits = 5)
{
    std::array<char, 5> d;
    for (int i = 4; i >= 0; i--) {
        d[static_cast<std::size_t>(i)] = static_cast<char>('!' + v % 85);
        v /= 85;
    }
    std::memcpy(to, d.data(), digits);
    return to + digits;
}

void ascii85(const std::uint8_t *p, std::size_t n)
{
    std::array<char, 5 * 1024> text;
    char *to = text.data();
    while (a85held > 0 && a85held < 4 && n > 0) {
        a85group[a85held++] = *p++;
        n--;
    }
    auto group = [&](const std::uint8_t *g) {
        std::uint32_t v = a85value(g);
        if (v == 0)
            *to++ = 'z';
        else
            to = a85digits(v, to);
    };
    if (a85held == 4) {
        group(a85group.data());
        a85held = 0;
    }
    for (; n >= 4; p += 4, n -= 4) {
        group(p);
        if (to - text.data() > static_cast<std::ptrdiff_t>(text.size() - 5)) {
            a85lines(text.data(), static_cast<std::size_t>(to - text.data()));
            to = text.data();
        }
    }
    for (; n > 0; n--)
        a85group[a85held++] = *p++;
    a85lines(text.data(), static_cast<std::size_t>(to - text.data()));
}

// The last bytes, then the end mark "~>" whole on the last line.
void ascii85end()
{
    if (a85held > 0) {
        std::array<char, 5> text;
        std::fill(a85group.begin() + a85held, a85group.end(), 0);
        char *end = a85digits(a85value(a85group.data()), text.data(), a85held + 1);
        a85lines(text.data(), static_cast<std::size_t>(end - text.data()));
        a85held = 0;
    }
    if (a85column > 78)
        std::fputc('\n', stdout);
    std::fputs("~>\n", stdout);
    a85column = 0;
}
