// The key parser and the keys of a pipe, fed bytes and elapsed time: no terminal is needed to
// tell a lone Esc from a cursor key.

#include "host/key_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelm {
namespace {

// An empty chunk lets time pass without input: after 10 ms the lone Esc is still open, after 60 ms
// it is key 27. Elapsed time counts before the chunk's own bytes, so "x" 200 ms after Esc gives 27
// and 'x', not the single 0 of Alt with x.
TEST(KeyParserTest, TellsKeysApart) {
  struct Chunk {
    std::string bytes;
    int elapsed_ms;
  };
  struct Case {
    const char* what;
    std::vector<Chunk> chunks;
    // Whether the input ends after the last chunk. Without it an unfinished sequence gives nothing
    // yet; with it "\x1b[1" gives its one 0.
    bool finish;
    // 0 stands for a whole sequence or character without a code here, not for each of its bytes:
    // the three bytes of "\x1b[A" give one 0.
    std::vector<int> keys;
  } cases[] = {
      {"letters", {{"ab", 0}}, false, {'a', 'b'}},
      {"Enter, line feed, backspace, delete", {{"\r\n\b\x7f", 0}}, false, {13, 13, 8, 8}},
      {"a lone Esc once the wait is over", {{"\x1b", 0}, {"", 60}}, false, {27}},
      {"a lone Esc still waiting", {{"\x1b", 0}, {"", 10}}, false, {}},
      {"a lone Esc at the end of the input", {{"\x1b", 0}}, true, {27}},
      {"Esc then a key typed later", {{"\x1b", 0}, {"x", 200}}, false, {27, 'x'}},
      {"a cursor key in one read", {{"\x1b[A", 0}}, false, {0}},
      {"a cursor key split over reads", {{"\x1b", 0}, {"[", 5}, {"B", 5}}, false, {0}},
      {"Esc and a bracket typed slowly", {{"\x1b", 0}, {"[A", 80}}, false, {27, '[', 'A'}},
      {"function keys", {{"\x1bOP\x1b[15~\x1b[[A\x1b[1;5D", 0}}, false, {0, 0, 0, 0}},
      {"Alt with a key", {{"\x1bx", 0}}, false, {0}},
      {"Esc pressed twice", {{"\x1b\x1b", 0}, {"", 60}}, false, {27, 27}},
      {"a control byte cuts a sequence short", {{"\x1b[1\r", 0}}, false, {0, 13}},
      {"a sequence cut short at the end", {{"\x1b[1", 0}}, true, {0}},
      {"UTF-8 letters become their code-page-437 codes", {{"äé", 0}}, false, {132, 130}},
      {"UTF-8 split over reads", {{"\xc3", 0}, {"\xa4", 1}}, false, {132}},
      {"a character outside the code page", {{"€x", 0}}, false, {0, 'x'}},
      {"a broken UTF-8 character", {{"\xc3x\x80", 0}}, false, {0, 'x', 0}},
  };
  for (const auto& c : cases) {
    KeyParser parser;
    std::vector<int> keys;
    for (const auto& chunk : c.chunks) {
      const auto got = parser.feed(chunk.bytes, chunk.elapsed_ms);
      keys.insert(keys.end(), got.begin(), got.end());
    }
    if (c.finish) {
      const auto got = parser.finish();
      keys.insert(keys.end(), got.begin(), got.end());
    }
    EXPECT_EQ(keys, c.keys) << c.what;
  }
}

// Unlike KeyParser, which makes two Enters of "\r\n", PlainKeys takes the pair as one, so it has
// to remember the byte before.
TEST(PlainKeysTest, OneKeyAByte) {
  struct Case {
    std::string bytes;
    std::vector<int> keys;
  } cases[] = {
      {"\r\n", {13}}, {"\n\n", {13, 13}}, {"\r\r", {13, 13}}, {"x\r\ny", {'x', 13, 'y'}},
      {"\x1b", {27}}, {"\x7f", {8}},
  };
  for (const auto& c : cases) {
    PlainKeys plain;
    std::vector<int> keys;
    for (const char byte : c.bytes) {
      // The line feed of "\r\n" gives no key. The cast keeps bytes above 7F from turning negative
      // where char is signed.
      if (const auto key = plain.feed(static_cast<uint8_t>(byte))) keys.push_back(*key);
    }
    EXPECT_EQ(keys, c.keys);
  }
}

}  // namespace
}  // namespace quelm
