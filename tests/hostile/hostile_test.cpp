#include "corpus.h"
#include "promise.h"
#include "run.h"

#include <gtest/gtest.h>

using namespace gifw;

TEST(Hostile, Placeholder) {}
