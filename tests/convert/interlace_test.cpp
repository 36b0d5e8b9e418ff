// Interlaced images: the rows come in four passes (every 8th row from 0,
// every 8th from 4, every 4th from 2, every 2nd from 1) and are written top
// to bottom.
#include "check.h"

using namespace gifw;

namespace {

const std::vector<rgb> grays256 = graymap(256); // entry i is gray i

// An image of `height` rows of width w whose display row d is pixel d
// throughout, stored in the order given (display row numbers).
bytes storedas(std::uint16_t w, const std::vector<int> &order)
{
    std::vector<std::uint8_t> stored;
    for (int d : order)
        stored.insert(stored.end(), w, static_cast<std::uint8_t>(d));
    auto h = static_cast<std::uint16_t>(order.size());
    return gif(grays256, {imagehead({.width = w, .height = h, .interlaced = true}), imagedata(8, lzw(stored, 8))});
}

std::string byrow(std::uint16_t w, std::uint16_t h)
{
    std::vector<std::uint8_t> px;
    for (int d = 0; d < h; d++)
        px.insert(px.end(), w, static_cast<std::uint8_t>(d));
    doc::settings s;
    return doc::document(s, w, h, px, doc::graysof(grays256));
}

} // namespace

// The stored orders written out: height 10 delivers display rows 0 8 4 2 6
// 1 3 5 7 9, height 5 rows 0 4 2 1 3, height 1 row 0.
TEST(Interlace, KnownOrders)
{
    check::succeeded(convert(storedas(3, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9})), byrow(3, 10));
    check::succeeded(convert(storedas(3, {0, 4, 2, 1, 3})), byrow(3, 5));
    check::succeeded(convert(storedas(3, {0})), byrow(3, 1));
    check::succeeded(convert(storedas(2, {0, 1})), byrow(2, 2));
    check::succeeded(convert(storedas(2, {0, 2, 1})), byrow(2, 3));
    check::succeeded(convert(storedas(2, {0, 4, 2, 6, 1, 3, 5, 7})), byrow(2, 8));
    check::succeeded(convert(storedas(2, {0, 8, 4, 2, 6, 1, 3, 5, 7})), byrow(2, 9));
}

// Heights around each pass's step, an image wider than a line of digits,
// and images taller than 32767 rows (every row told apart by its two
// pixels, low and high byte of its number), interlaced and plain.
class Tall : public ::testing::TestWithParam<std::pair<std::uint16_t, bool>> {};

TEST_P(Tall, DisplayOrder)
{
    auto [h, interlaced] = GetParam();
    const std::uint16_t w = h > 1000 ? 2 : 45;
    std::vector<std::uint8_t> px(std::size_t(w) * h);
    for (std::size_t d = 0; d < h; d++)
        for (std::size_t x = 0; x < w; x++)
            px[d * w + x] = static_cast<std::uint8_t>(x % 2 ? d >> 8 : (d + x) & 255);
    image im{.width = w, .height = h, .pixels = px, .interlaced = interlaced};
    doc::settings s;
    check::succeeded(convert(gif(grays256, {imageblock(im)})),
                     doc::document(s, w, h, px, doc::graysof(grays256)));
}

INSTANTIATE_TEST_SUITE_P(Heights, Tall,
                         ::testing::Values(std::pair<std::uint16_t, bool>{4, true}, std::pair<std::uint16_t, bool>{7, true},
                                           std::pair<std::uint16_t, bool>{16, true}, std::pair<std::uint16_t, bool>{17, true},
                                           std::pair<std::uint16_t, bool>{33, true}, std::pair<std::uint16_t, bool>{100, true},
                                           std::pair<std::uint16_t, bool>{32767, true}, std::pair<std::uint16_t, bool>{32768, true},
                                           std::pair<std::uint16_t, bool>{40000, true}, std::pair<std::uint16_t, bool>{65535, true},
                                           std::pair<std::uint16_t, bool>{40000, false}));
