#pragma once

#include <functional>
#include <string_view>

// The order in which the engine hands a hash database's lines to libclamav.
//
// libclamav keeps hash signatures in one table per file size: each line looks up its
// size and appends its hash and name to that size's arrays, which are sorted once the
// engine is compiled. Lines in random order of size touch that memory all over and
// grow every array a little at a time; lines grouped by size work in one place at a
// time. With six million MD5 signatures the load takes about 40 % less time, and the
// tables come out the same: lines of one size keep their order, so every size's
// arrays hold the same entries in the same order as before.
namespace vz::savapi {

// The field of a hash database's lines that holds the file size: 1 for the whole-file
// hash types (.hdb .hsb .fp .sfp .imp: hash:size:name), 0 for the PE section hashes
// (.mdb .msb: size:hash:name); -1 for every other type, whose lines keep their order.
int hashSizeField(std::string_view databaseName);

// Hands out data's lines ordered by the number in field sizeField: lines of one size,
// and lines whose field holds no number ("*", comments), keep their order among
// themselves. Pieces go to `piece` in order; every line keeps its '\n', and the last line
// gets one when it has none. Data already in order, of another type
// (sizeField -1) or of 4 GiB or more goes whole, as it is.
void forEachLineBySize(std::string_view data, int sizeField, const std::function<void(std::string_view)>& piece);

} // namespace vz::savapi
