#pragma once
// Fixed texts of the 7-Zip header reader: why an archive or one of its entries could not be
// read, and the name of the file that holds a large header while it is read.

#include "texts/fixed.h"

namespace quelm::texts {

inline constexpr Fixed seven_zip_no_signature{"the file does not begin with a 7-Zip signature"};
inline constexpr Fixed seven_zip_version{
    "the archive is of a 7-Zip format version this reader does not know"};
inline constexpr Fixed seven_zip_bad_start_crc{"the signature header fails its CRC check"};
inline constexpr Fixed seven_zip_cut_off{
    "the archive ends before its header or its packed streams end"};
inline constexpr Fixed seven_zip_bad_header_crc{"the archive's header fails its CRC check"};
inline constexpr Fixed seven_zip_bad_unpacked_crc{
    "the archive's packed header fails its CRC check once unpacked"};
inline constexpr Fixed seven_zip_bad_packed_header{"the archive's packed header is damaged"};
inline constexpr Fixed seven_zip_header_short{"the header ends inside one of its records"};
inline constexpr Fixed seven_zip_bad_header{"the header holds a record where another belongs"};
inline constexpr Fixed seven_zip_additional_streams{
    "the header refers to streams outside it, which this reader does not read"};
inline constexpr Fixed seven_zip_external{
    "the header keeps a property outside itself, which this reader does not read"};
inline constexpr Fixed seven_zip_counts_differ{
    "the header's counts of files, folders and streams do not agree"};
inline constexpr Fixed seven_zip_sizes_differ{
    "the sizes of a folder's files add up to more than the folder holds"};
inline constexpr Fixed seven_zip_complex_folder{
    "a folder's coders are bound together in a way this reader does not read"};
inline constexpr Fixed seven_zip_encrypted_header{"the archive's header is encrypted"};
inline constexpr Fixed seven_zip_unknown_coder{
    "the header is packed with a method this reader does not know"};
inline constexpr Fixed seven_zip_header_too_large{
    "the header would unpack to more than any header 7z writes"};
inline constexpr Fixed seven_zip_header_memory{
    "unpacking the header would take more memory than a header needs"};
inline constexpr Fixed seven_zip_no_names{"the header gives the files no names"};
inline constexpr Fixed seven_zip_bad_name{"the entry's name is not valid UTF-16"};
inline constexpr Fixed seven_zip_anti{"the entry is an anti item, which deletes a file on update"};
/// A header too large to hold in memory is unpacked into a file of this name in the host's
/// temporary directory, removed at once where the system cannot make a file without a name.
inline constexpr Fixed seven_zip_spill_template{"quelm-7z-XXXXXX"};

}  // namespace quelm::texts
