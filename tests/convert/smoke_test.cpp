#include "run.h"

#include <gtest/gtest.h>

using namespace gifw;

// The LZW worked example: minimum code size 2, a 3 x 2 image, the codes
// 4 1 6 6 2 5 in three data bytes.
TEST(Smoke, LzwWorkedExample)
{
    bytes data = packcodes({4, 1, 6, 6, 2, 5}, 2);
    ASSERT_EQ(data, (bytes{0x8C, 0x2D, 0x05}));
    image im{.width = 3, .height = 2};
    bytes file = gif({{0, 0, 0}, {255, 255, 255}, {128, 128, 128}, {255, 0, 0}},
                     {imagehead(im), imagedata(2, data)});
    result r = convert(file, {"-e"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\nFFFFFF\n\nFFFF80\n\n\ngrestore\n"), std::string::npos) << r.out;
}
