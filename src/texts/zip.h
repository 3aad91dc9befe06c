/*
 * Compile-time constants with no logic, one for each reason a read can fail. The texts down to the
 * entry count speak of the archive as a whole, and those after it of a single entry, which they
 * call "the entry" without naming it, so the name has to come from elsewhere.
 */
#pragma once
// Fixed texts of the ZIP archive reader: why an archive or one of its entries could not be read.

#include "texts/fixed.h"

namespace quelm::texts {

inline constexpr Fixed zip_no_end_record{
    "no end of central directory record: the file is cut off or no ZIP archive"};
inline constexpr Fixed zip_bad_zip64_end{"the ZIP64 end of central directory record is damaged"};
inline constexpr Fixed zip_split{"the archive is split across several files"};
inline constexpr Fixed zip_bad_directory_place{
    "the central directory does not lie where the end record says"};
inline constexpr Fixed zip_bad_central_record{"a central directory record is damaged"};
// Either way round: 3 counted and 2 found differ as much as 2 counted and 3 found.
inline constexpr Fixed zip_count_differs{
    "the central directory holds another number of entries than the end record counts"};
inline constexpr Fixed zip_outside_file{"the entry's data lies outside the archive's data"};
inline constexpr Fixed zip_overlap{"the entry overlaps the entry before it"};
inline constexpr Fixed zip_bad_local_header{"the entry's local header is missing or damaged"};
inline constexpr Fixed zip_local_differs{
    "the entry's local header does not match its central directory record"};
// In the ZIP format a descriptor follows the data and repeats its CRC and sizes.
inline constexpr Fixed zip_bad_descriptor{
    "the entry's data descriptor does not match its central directory record"};
inline constexpr Fixed zip_encrypted{"the entry is encrypted"};
inline constexpr Fixed zip_unknown_method{"the entry is packed with an unknown method"};
// The data pass tests search a damaged entry's error for "CRC", so keep that word.
inline constexpr Fixed zip_bad_crc{"the entry's data fails its CRC-32 check"};
inline constexpr Fixed zip_bad_size{"the entry's data is not as long as its header says"};
// About packed bytes left over, unlike the text above, which is about the data's length.
inline constexpr Fixed zip_data_too_long{
    "the entry's compressed data goes on after its end of stream"};
inline constexpr Fixed zip_bad_compressed_data{"the entry's compressed data is damaged"};
inline constexpr Fixed zip_link_too_long{"the symbolic link's target is too long"};

}  // namespace quelm::texts
