// Small valid GIF files of every kind the converter meets: plain and
// interlaced images, several blocks, local maps, extensions, long strings,
// full tables, odd sub-block cuts, and 89a files with graphic control
// extensions. Each runs with the options its aspect byte picks (see
// optionsfor): none, or -a for the 89a ones. The fuzz seeds and the
// truncation and byte-change tests are made from them.
#pragma once

#include "gifwrite.h"

#include <string>
#include <vector>

namespace hostile {

struct sample {
    std::string name;
    gifw::bytes file;
};

std::vector<sample> corpus();

// The one of that name.
gifw::bytes corpusfile(const std::string &name);

} // namespace hostile
