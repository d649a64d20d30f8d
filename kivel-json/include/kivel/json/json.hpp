#pragma once
// The whole JSON layer: value, text reader and writer, field conversions, the
// record and enumeration engines, and the strict base64 codec.

#include "kivel/json/base64.hpp"
#include "kivel/json/enum.hpp"
#include "kivel/json/error.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/read.hpp"
#include "kivel/json/record.hpp"
#include "kivel/json/value.hpp"
#include "kivel/json/write.hpp"
