#pragma once
// Fixed texts of the ARJ reader: why an archive or one of its entries could not be read, and
// why it is left to arj's own listing or test.

#include "texts/fixed.h"

namespace quelm::texts {

// The archive or the entry is damaged, or of a kind no listing of this archive alone can give.
inline constexpr Fixed arj_cut_off{"the archive ends inside a header or an entry's data"};
inline constexpr Fixed arj_no_end{"the archive ends without its end-of-archive header"};
inline constexpr Fixed arj_bad_magic{"no ARJ header begins where the next one should"};
inline constexpr Fixed arj_bad_header_size{"a header is shorter or longer than ARJ headers are"};
inline constexpr Fixed arj_bad_header_crc{"a header fails its CRC-32 check"};
inline constexpr Fixed arj_no_name_end{"a header's name or comment runs past the header's end"};
inline constexpr Fixed arj_not_main_header{"the archive does not begin with its main header"};
inline constexpr Fixed arj_multi_volume{"the archive is one volume of several"};
inline constexpr Fixed arj_garbled{"the entry is garbled (encrypted)"};
inline constexpr Fixed arj_data_bad_code{
    "the entry's packed data holds a code that does not add up"};
inline constexpr Fixed arj_data_crc{"the entry's data fails its CRC-32 check"};

// What is left to arj's own listing: headers whose meaning for the listing this reader does not
// know, or entries that the listing would show otherwise than the headers give them.
inline constexpr Fixed arj_left_no_magic{"the file does not begin with an ARJ header"};
inline constexpr Fixed arj_left_main_flags{"the main header has flags this reader does not read"};
inline constexpr Fixed arj_left_chapters{"the archive or the entry belongs to chapters"};
inline constexpr Fixed arj_left_extended{"a header has extended headers this reader does not read"};
inline constexpr Fixed arj_left_comment{"a comment would change how the listing reads"};
inline constexpr Fixed arj_left_flags{"the entry has flags this reader does not read"};
inline constexpr Fixed arj_left_host{"the entry was made on a system this reader does not read"};
inline constexpr Fixed arj_left_type{"the entry is of a type this reader does not read"};
inline constexpr Fixed arj_left_method{
    "the entry is packed with a method this reader does not know"};
inline constexpr Fixed arj_left_name{"the listing would show the name otherwise"};
inline constexpr Fixed arj_left_data{
    "the entry's packed data is not as arj packs data, and only arj can tell what it unpacks to"};

}  // namespace quelm::texts
