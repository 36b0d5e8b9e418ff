// The pieces of a PDF/A-1b document that the converter makes itself, proved
// by real tools: lcms2 reads the ICC profile of sRGB and maps colors
// through it as through its own built-in sRGB; PDFBox's preflight finds a
// small PDF/A-1b document built here around the profile and the XMP packet
// valid, with the dates of SOURCE_DATE_EPOCH and without; date(1) writes
// those dates as sourcedate does.
#include "pdfa.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

using namespace tools;

namespace {

// ---- the profile, read as an ICC reader does

std::uint32_t get32(const std::string &s, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; i++)
        v = v << 8 | static_cast<std::uint8_t>(s.at(at + i));
    return v;
}

std::uint16_t get16(const std::string &s, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s.at(at)) << 8 |
                                      static_cast<std::uint8_t>(s.at(at + 1)));
}

double getfixed(const std::string &s, std::size_t at)
{
    return static_cast<std::int32_t>(get32(s, at)) / 65536.0;
}

struct tagentry {
    std::uint32_t offset, size;
};

// The tag table by signature; every entry must lie inside the profile.
std::map<std::string, tagentry> tagtable(const std::string &p)
{
    std::map<std::string, tagentry> tags;
    std::uint32_t n = get32(p, 128);
    for (std::uint32_t i = 0; i < n; i++) {
        std::size_t at = 132 + 12 * i;
        tagentry e{get32(p, at + 4), get32(p, at + 8)};
        EXPECT_LE(std::uint64_t{e.offset} + e.size, p.size()) << p.substr(at, 4);
        tags[p.substr(at, 4)] = e;
    }
    return tags;
}

std::array<double, 3> xyz(const std::string &p, const tagentry &e)
{
    EXPECT_EQ(p.substr(e.offset, 4), "XYZ ");
    EXPECT_EQ(e.size, 20u);
    return {getfixed(p, e.offset + 8), getfixed(p, e.offset + 12), getfixed(p, e.offset + 16)};
}

// Lines of numbers that lcms2's transicc wrote, or reads.
std::vector<std::array<double, 3>> triples(const std::string &text)
{
    std::vector<std::array<double, 3>> v;
    std::istringstream in(text);
    std::array<double, 3> t{};
    while (in >> t[0] >> t[1] >> t[2])
        v.push_back(t);
    return v;
}

std::string transicc(const std::string &profile, const std::string &to, const std::string &input)
{
    std::string in = path("colors.txt");
    writefile(in, input);
    return mustrun("transicc -n -t1 -i " + shq(profile) + " -o '" + to + "' < " + shq(in));
}

// ---- a PDF/A-1b document of one page with one small indexed image

std::string deflated(const std::string &data)
{
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    std::string out(n, '\0');
    int status = compress2(reinterpret_cast<Bytef *>(out.data()), &n,
                           reinterpret_cast<const Bytef *>(data.data()),
                           static_cast<uLong>(data.size()), 9);
    EXPECT_EQ(status, Z_OK);
    out.resize(n);
    return out;
}

// The document's Info dictionary holds `info`, its catalog's /Metadata
// the packet `xmp`, its output intent the profile of sRGB.
std::string pdfadocument(const std::string &info, const std::string &xmp)
{
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R /OutputIntents [<< /Type /OutputIntent "
        "/S /GTS_PDFA1 /OutputConditionIdentifier (sRGB IEC61966-2.1) /Info (sRGB IEC61966-2.1) "
        "/DestOutputProfile 6 0 R >>] >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 2 2] /Resources << /XObject << /Im0 4 0 R "
        ">> >> /Contents 7 0 R >>",
        streamobject("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace [/Indexed "
                     "/DeviceRGB 1 <FF0000 0000FF>] /BitsPerComponent 8 /Filter /FlateDecode",
                     deflated(std::string("\0\1\1\0", 4))),
        streamobject("/Type /Metadata /Subtype /XML", xmp),
        streamobject("/N 3 /Filter /FlateDecode", deflated(srgbprofile())),
        streamobject("", "q 2 0 0 2 0 0 cm /Im0 Do Q"),
        "<< " + info + " >>",
    };
    return handpdf("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", objects,
                   "/Info 8 0 R /ID [<5ef0a3c19d2b4e7f8a6c0d1e2f3a4b5c> "
                   "<5ef0a3c19d2b4e7f8a6c0d1e2f3a4b5c>]");
}

shout preflight(const std::string &pdf)
{
    std::string file = path("pdfa.pdf");
    writefile(file, pdf);
    return sh(shq(PREFLIGHT) + " " + shq(file));
}

} // namespace

// The header, the tag table and the tags as an ICC reader finds them;
// the primaries as lcms2 computes sRGB's from the same chromaticities and
// as sRGB's published D50 values give them.
TEST(Profile, Layout)
{
    std::string p = srgbprofile();
    ASSERT_GE(p.size(), 132u);
    EXPECT_EQ(get32(p, 0), p.size());
    EXPECT_EQ(p.size() % 4, 0u);
    EXPECT_EQ(get32(p, 8), 0x02100000u);
    EXPECT_EQ(p.substr(12, 4), "mntr");
    EXPECT_EQ(p.substr(16, 4), "RGB ");
    EXPECT_EQ(p.substr(20, 4), "XYZ ");
    EXPECT_EQ(p.substr(24, 12), std::string(12, '\0'));
    EXPECT_EQ(p.substr(36, 4), "acsp");
    EXPECT_EQ(get32(p, 64), 0u); // perceptual
    EXPECT_EQ(get32(p, 68), 0x0000F6D6u); // D50: 0.9642, 1, 0.8249
    EXPECT_EQ(get32(p, 72), 0x00010000u);
    EXPECT_EQ(get32(p, 76), 0x0000D32Du);
    EXPECT_EQ(p.substr(84, 44), std::string(44, '\0')); // no profile ID
    EXPECT_EQ(p, srgbprofile());

    std::map<std::string, tagentry> tags = tagtable(p);
    std::set<std::string> names;
    std::set<std::uint32_t> starts;
    for (const auto &[name, e] : tags) {
        names.insert(name);
        starts.insert(e.offset);
        EXPECT_EQ(e.offset % 4, 0u) << name;
        EXPECT_GE(e.offset, 132 + 12 * tags.size()) << name;
    }
    EXPECT_EQ(names, (std::set<std::string>{"bTRC", "bXYZ", "cprt", "desc", "gTRC", "gXYZ", "rTRC",
                                            "rXYZ", "wtpt"}));
    ASSERT_EQ(tags.size(), 9u);
    // The elements follow one another, each padded to 4 bytes; the three
    // curves are one element.
    EXPECT_EQ(starts.size(), 7u);
    std::uint32_t end = 132 + 12 * 9;
    for (std::uint32_t at : starts) {
        EXPECT_EQ(at, end);
        for (const auto &[name, e] : tags)
            if (e.offset == at)
                end = at + (e.size + 3) / 4 * 4;
    }
    EXPECT_EQ(end, p.size());

    const tagentry &desc = tags["desc"];
    EXPECT_EQ(p.substr(desc.offset, 4), "desc");
    EXPECT_EQ(get32(p, desc.offset + 8), 18u);
    EXPECT_EQ(p.substr(desc.offset + 12, 18), std::string("sRGB IEC61966-2.1", 18));
    EXPECT_EQ(desc.size, 12 + 18 + 4 + 4 + 2 + 1 + 67u);
    EXPECT_EQ(p.substr(tags["cprt"].offset, 4), "text");
    EXPECT_EQ(p.at(tags["cprt"].offset + tags["cprt"].size - 1), '\0');

    // The display's white, D65 from its chromaticity 0.3127, 0.3290.
    std::array<double, 3> white = xyz(p, tags["wtpt"]);
    EXPECT_NEAR(white[0], 0.3127 / 0.3290, 1e-4);
    EXPECT_NEAR(white[1], 1.0, 1e-4);
    EXPECT_NEAR(white[2], (1 - 0.3127 - 0.3290) / 0.3290, 1e-4);

    // lcms2 builds its sRGB from the same chromaticities, adapted by
    // Bradford to ICC's D50: its XYZ of full red, green and blue.
    std::vector<std::array<double, 3>> lcms =
        triples(transicc("*sRGB", "*XYZ", "255 0 0\n0 255 0\n0 0 255\n"));
    ASSERT_EQ(lcms.size(), 3u);
    // sRGB's published D50 values are adapted to a D50 of Z 0.8252 rather
    // than ICC's 0.8249: blue's Z is 0.7141 there, 0.7139 in ICC's.
    const std::array<std::array<double, 3>, 3> published = {
        {{0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}}};
    const std::array<const char *, 3> colorants = {"rXYZ", "gXYZ", "bXYZ"};
    std::array<double, 3> sum{};
    for (std::size_t c = 0; c < 3; c++) {
        std::array<double, 3> v = xyz(p, tags[colorants[c]]);
        for (std::size_t i = 0; i < 3; i++) {
            EXPECT_NEAR(v[i], lcms[c][i] / 100, 1e-4) << colorants[c] << " " << i;
            EXPECT_NEAR(v[i], published[c][i], 2e-4) << colorants[c] << " " << i;
            sum[i] += v[i];
        }
    }
    // Full white is the connection space's.
    EXPECT_NEAR(sum[0], 0.9642, 1e-4);
    EXPECT_NEAR(sum[1], 1.0, 1e-4);
    EXPECT_NEAR(sum[2], 0.8249, 1e-4);

    // The curve: 1024 samples of sRGB's, from 0 to 1.
    const tagentry &trc = tags["rTRC"];
    EXPECT_EQ(tags["gTRC"].offset, trc.offset);
    EXPECT_EQ(tags["bTRC"].offset, trc.offset);
    EXPECT_EQ(p.substr(trc.offset, 4), "curv");
    ASSERT_EQ(get32(p, trc.offset + 8), 1024u);
    EXPECT_EQ(trc.size, 12 + 2 * 1024u);
    for (std::uint32_t i = 0; i < 1024; i++) {
        double v = i / 1023.0;
        double want = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        EXPECT_NEAR(get16(p, trc.offset + 12 + 2 * i) / 65535.0, want, 0.5 / 65535) << i;
    }
}

// lcms2 maps every color of a grid, and every level of gray and of each
// primary, to the same L*a*b* through our profile as through its own sRGB.
TEST(Profile, Lcms)
{
    std::string profile = path("srgb.icc");
    writefile(profile, srgbprofile());
    std::string colors;
    auto add = [&](int r, int g, int b) {
        colors += std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + "\n";
    };
    for (int r = 0; r <= 256; r += 16)
        for (int g = 0; g <= 256; g += 16)
            for (int b = 0; b <= 256; b += 16)
                add(std::min(r, 255), std::min(g, 255), std::min(b, 255));
    for (int v = 0; v < 256; v++) {
        add(v, v, v);
        add(v, 0, 0);
        add(0, v, 0);
        add(0, 0, v);
    }
    std::vector<std::array<double, 3>> ours = triples(transicc(profile, "*Lab", colors));
    std::vector<std::array<double, 3>> theirs = triples(transicc("*sRGB", "*Lab", colors));
    std::vector<std::array<double, 3>> in = triples(colors);
    ASSERT_EQ(ours.size(), in.size());
    ASSERT_EQ(theirs.size(), in.size());
    double worst = 0;
    for (std::size_t i = 0; i < in.size(); i++) {
        double de = std::hypot(ours[i][0] - theirs[i][0], ours[i][1] - theirs[i][1],
                               ours[i][2] - theirs[i][2]);
        worst = std::max(worst, de);
        EXPECT_LT(de, 0.05) << in[i][0] << " " << in[i][1] << " " << in[i][2];
    }
    std::cout << "[summary] " << testname() << ": colors " << in.size()
              << ", largest difference in L*a*b* " << worst << std::endl;
}

// PDFBox's preflight finds the document valid with the dates of
// SOURCE_DATE_EPOCH in the Info dictionary and in the XMP packet, and
// without any date; and finds it invalid where the two disagree.
TEST(Preflight, Document)
{
    setenv("SOURCE_DATE_EPOCH", "1798171509", 1);
    std::string iso, pdf;
    ASSERT_TRUE(sourcedate(iso, pdf));
    unsetenv("SOURCE_DATE_EPOCH");
    std::string dated = "/Producer (vorlant) /CreationDate (" + pdf + ") /ModDate (" + pdf + ")";

    shout r = preflight(pdfadocument(dated, xmpmetadata(iso)));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = preflight(pdfadocument("/Producer (vorlant)", xmpmetadata("")));
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    std::string later = "/Producer (vorlant) /CreationDate (D:20261225040510Z) /ModDate (" + pdf + ")";
    r = preflight(pdfadocument(later, xmpmetadata(iso)));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("CreationDate present in the document catalog dictionary doesn't match"),
              std::string::npos)
        << r.out;
}

// SOURCE_DATE_EPOCH's dates are date(1)'s in UTC; anything but decimal
// seconds up to the end of year 9999 gives none.
TEST(SourceDate, Epochs)
{
    for (std::string epoch : {"0", "951782400", "1798171509", "4107542399", "253402300799",
                              "00000000000000000000000000000086400"}) {
        setenv("SOURCE_DATE_EPOCH", epoch.c_str(), 1);
        std::string iso = "x", pdf = "x";
        EXPECT_TRUE(sourcedate(iso, pdf)) << epoch;
        std::string at = shq("@" + std::to_string(std::stoll(epoch)));
        EXPECT_EQ(iso + "\n", mustrun("date -u -d " + at + " +%Y-%m-%dT%H:%M:%SZ")) << epoch;
        EXPECT_EQ(pdf + "\n", mustrun("date -u -d " + at + " +D:%Y%m%d%H%M%SZ")) << epoch;
    }
    for (std::string epoch : {"", "abc", "12a", "-1", " 5", "5 ", "+5", "1.5", "253402300800",
                              "99999999999999999999999999999"}) {
        setenv("SOURCE_DATE_EPOCH", epoch.c_str(), 1);
        std::string iso = "x", pdf = "x";
        EXPECT_FALSE(sourcedate(iso, pdf)) << epoch;
        EXPECT_EQ(iso + pdf, "") << epoch;
    }
    unsetenv("SOURCE_DATE_EPOCH");
    std::string iso = "x", pdf = "x";
    EXPECT_FALSE(sourcedate(iso, pdf));
    EXPECT_EQ(iso + pdf, "");
}
