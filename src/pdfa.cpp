// vorlant: the pieces of a PDF/A-1b document that the program makes itself.
//
// The output intent's ICC profile of sRGB is computed here from sRGB's
// published values: the chromaticities of its primaries and of its white
// D65, and its transfer curve. A PDF/A-1 document is PDF 1.4, which takes
// ICC profiles of version 2 at most, so this is a version 2.1.0 display
// profile from RGB to the XYZ connection space, whose white is D50. It is a
// matrix and three curves: the red, green and blue colorant tags hold each
// primary's XYZ adapted from D65 to D50 by the Bradford transform, so that
// their sum is D50; the three curve tags share one table of the sRGB
// curve. The white point tag holds the display's own white, D65, unadapted,
// as version 2 display profiles do: lcms2 reads a version 2 display
// profile's media white as D50 whatever the tag holds, and derives its
// adaptation from the tag's D65.
//
// The XMP packet is the document's metadata in the catalog: PDF/A-1b's
// identification, the producer, the format and the dates, each schema in
// an rdf:Description of its own about the document (rdf:about=""). Where
// the Info dictionary holds the same property, it must hold the same
// value: /Producer (vorlant), and /CreationDate and /ModDate in the
// "D:YYYYMMDDHHmmSSZ" form of the XMP date.
#include "pdfa.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using vec3 = std::array<double, 3>;
using mat3 = std::array<vec3, 3>; // rows

static vec3 times(const mat3 &m, const vec3 &v)
{
    vec3 r{};
    for (std::size_t i = 0; i < 3; i++)
        r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}

static mat3 times(const mat3 &a, const mat3 &b)
{
    mat3 r{};
    for (std::size_t i = 0; i < 3; i++)
        for (std::size_t j = 0; j < 3; j++)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

// The inverse by cofactors; the matrices here are far from singular.
static mat3 inverse(const mat3 &m)
{
    mat3 c{};
    for (std::size_t i = 0; i < 3; i++)
        for (std::size_t j = 0; j < 3; j++) {
            std::size_t i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            c[j][i] = m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]; // transposed
        }
    double det = m[0][0] * c[0][0] + m[0][1] * c[1][0] + m[0][2] * c[2][0];
    for (auto &row : c)
        for (double &e : row)
            e /= det;
    return c;
}

// XYZ of the chromaticity x, y at Y = 1.
static vec3 fromxy(double x, double y)
{
    return {x / y, 1.0, (1.0 - x - y) / y};
}

// The connection space's white, D50, as ICC profiles state it.
static const vec3 d50 = {0.9642, 1.0, 0.8249};

// sRGB's white and primaries: x, y of D65 and of red, green and blue.
static const vec3 d65 = fromxy(0.3127, 0.3290);
static const std::array<std::array<double, 2>, 3> primaries = {{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}}};

// The XYZ of sRGB's red, green and blue at full intensity, adapted to D50:
// each primary's chromaticity scaled so that the three add up to D65, then
// taken by Bradford's cone responses from D65 to D50.
static std::array<vec3, 3> colorants()
{
    mat3 m{}; // columns: the primaries at Y = 1
    for (std::size_t c = 0; c < 3; c++) {
        vec3 p = fromxy(primaries[c][0], primaries[c][1]);
        for (std::size_t i = 0; i < 3; i++)
            m[i][c] = p[i];
    }
    vec3 scale = times(inverse(m), d65);

    const mat3 bradford = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    vec3 from = times(bradford, d65), to = times(bradford, d50);
    mat3 gain{};
    for (std::size_t i = 0; i < 3; i++)
        gain[i][i] = to[i] / from[i];
    mat3 adapt = times(inverse(bradford), times(gain, bradford));

    std::array<vec3, 3> xyz{};
    for (std::size_t c = 0; c < 3; c++) {
        vec3 p{m[0][c] * scale[c], m[1][c] * scale[c], m[2][c] * scale[c]};
        xyz[c] = times(adapt, p);
    }
    return xyz;
}

// The sRGB curve: the linear intensity of an encoded value v in [0, 1].
static double linear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Numbers as ICC profiles store them: big-endian, s15Fixed16Number a
// signed 32-bit count of 1/65536.
static void put32(std::string &s, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>(v >> shift & 0xFF);
}

static void put16(std::string &s, std::uint16_t v)
{
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v & 0xFF);
}

static void putfixed(std::string &s, double v)
{
    put32(s, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 65536.0))));
}

// A signature, four characters.
static void putsig(std::string &s, const char *sig)
{
    s.append(sig, 4);
}

// The element types of the tags: each starts with its type signature and
// four reserved bytes.
static std::string xyztype(const vec3 &v)
{
    std::string s;
    putsig(s, "XYZ ");
    put32(s, 0);
    for (double e : v)
        putfixed(s, e);
    return s;
}

// textDescriptionType: the ASCII description with its NUL and count, then
// an empty Unicode description (language, count 0) and an empty
// ScriptCode one (code, count 0 and its 67 bytes).
static std::string desctype(const std::string &text)
{
    std::string s;
    putsig(s, "desc");
    put32(s, 0);
    put32(s, static_cast<std::uint32_t>(text.size() + 1));
    s += text;
    s += '\0';
    put32(s, 0);
    put32(s, 0);
    put16(s, 0);
    s += '\0';
    s.append(67, '\0');
    return s;
}

// textType: ASCII to the end of the element, NUL included.
static std::string texttype(const std::string &text)
{
    std::string s;
    putsig(s, "text");
    put32(s, 0);
    s += text;
    s += '\0';
    return s;
}

// curveType: the sRGB curve sampled at `entries` even steps from 0 to 1,
// each intensity in 1/65535.
static std::string curvetype(std::uint32_t entries)
{
    std::string s;
    putsig(s, "curv");
    put32(s, 0);
    put32(s, entries);
    for (std::uint32_t i = 0; i < entries; i++) {
        double v = linear(static_cast<double>(i) / (entries - 1));
        put16(s, static_cast<std::uint16_t>(std::lround(v * 65535.0)));
    }
    return s;
}

std::string srgbprofile()
{
    std::array<vec3, 3> rgb = colorants();
    // The tagged elements, each once; the tag table points at them.
    std::vector<std::string> elements = {
        desctype("sRGB IEC61966-2.1"),
        texttype("No copyright, use freely"),
        xyztype(d65),
        xyztype(rgb[0]),
        xyztype(rgb[1]),
        xyztype(rgb[2]),
        curvetype(1024),
    };
    struct tag {
        const char *sig;
        std::size_t element;
    };
    const std::array<tag, 9> tags = {{{"desc", 0}, {"cprt", 1}, {"wtpt", 2}, {"rXYZ", 3}, {"gXYZ", 4},
                                      {"bXYZ", 5}, {"rTRC", 6}, {"gTRC", 6}, {"bTRC", 6}}};

    // The header's 128 bytes, then the count and table of tags, then the
    // elements, each starting on a 4-byte boundary.
    std::vector<std::uint32_t> offsets;
    std::size_t end = 128 + 4 + 12 * tags.size();
    for (const std::string &e : elements) {
        offsets.push_back(static_cast<std::uint32_t>(end));
        end += (e.size() + 3) / 4 * 4;
    }

    std::string p;
    put32(p, static_cast<std::uint32_t>(end)); // the profile's size
    put32(p, 0);                               // no preferred CMM
    put32(p, 0x02100000);                      // version 2.1.0
    putsig(p, "mntr");                         // a display
    putsig(p, "RGB ");                         // its data
    putsig(p, "XYZ ");                         // the connection space
    p.append(12, '\0');                        // no date of creation
    putsig(p, "acsp");
    put32(p, 0); // no primary platform
    put32(p, 0); // flags: not embedded, usable apart
    put32(p, 0); // device manufacturer
    put32(p, 0); // device model
    p.append(8, '\0'); // device attributes: reflective, glossy
    put32(p, 0);       // rendering intent: perceptual
    for (double e : d50)
        putfixed(p, e); // the connection space's illuminant
    put32(p, 0);        // creator
    p.append(44, '\0'); // profile ID (none in version 2) and reserved bytes

    put32(p, static_cast<std::uint32_t>(tags.size()));
    for (const tag &t : tags) {
        putsig(p, t.sig);
        put32(p, offsets[t.element]);
        put32(p, static_cast<std::uint32_t>(elements[t.element].size()));
    }
    for (const std::string &e : elements) {
        p += e;
        p.append((4 - e.size() % 4) % 4, '\0');
    }
    return p;
}

std::string xmpmetadata(const std::string &created)
{
    std::string x;
    x += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
    x += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n";
    x += "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    x += "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
         "<pdfaid:part>1</pdfaid:part>\n"
         "<pdfaid:conformance>B</pdfaid:conformance>\n"
         "</rdf:Description>\n";
    x += "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
         "<pdf:Producer>vorlant</pdf:Producer>\n"
         "</rdf:Description>\n";
    x += "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
         "<dc:format>application/pdf</dc:format>\n"
         "</rdf:Description>\n";
    if (!created.empty())
        x += "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
             "<xmp:CreateDate>" + created + "</xmp:CreateDate>\n"
             "<xmp:ModifyDate>" + created + "</xmp:ModifyDate>\n"
             "<xmp:MetadataDate>" + created + "</xmp:MetadataDate>\n"
             "</rdf:Description>\n";
    x += "</rdf:RDF>\n";
    x += "</x:xmpmeta>\n";
    // Room for an editor to grow the packet in place: 20 lines of spaces.
    for (int i = 0; i < 20; i++)
        x += std::string(99, ' ') + '\n';
    x += "<?xpacket end=\"w\"?>";
    return x;
}

bool sourcedate(std::string &iso, std::string &pdf)
{
    iso.clear();
    pdf.clear();
    const std::int64_t latest = 253402300799; // 9999-12-31T23:59:59Z
    const char *value = std::getenv("SOURCE_DATE_EPOCH");
    if (value == nullptr || *value == '\0')
        return false;
    std::int64_t t = 0;
    for (const char *c = value; *c != '\0'; c++) {
        if (*c < '0' || *c > '9')
            return false;
        t = t * 10 + (*c - '0');
        if (t > latest)
            return false;
    }

    using namespace std::chrono;
    sys_seconds when{seconds{t}};
    sys_days day = floor<days>(when);
    year_month_day date{day};
    hh_mm_ss<seconds> time{when - day};
    unsigned y = static_cast<unsigned>(static_cast<int>(date.year()));
    unsigned mo = static_cast<unsigned>(date.month()), d = static_cast<unsigned>(date.day());
    unsigned h = static_cast<unsigned>(time.hours().count());
    unsigned mi = static_cast<unsigned>(time.minutes().count());
    unsigned s = static_cast<unsigned>(time.seconds().count());

    std::array<char, 32> text;
    std::snprintf(text.data(), text.size(), "%04u-%02u-%02uT%02u:%02u:%02uZ", y, mo, d, h, mi, s);
    iso = text.data();
    std::snprintf(text.data(), text.size(), "D:%04u%02u%02u%02u%02u%02uZ", y, mo, d, h, mi, s);
    pdf = text.data();
    return true;
}
