/*
 * Checks the small helpers of the SDK that need no running client: path splitting, URL escaping,
 * string copies, compare-and-swap and system facts. The path and unescape tests walk tables of
 * inputs and expected results, with a trace that names the failing row. The escaping tests go one
 * way first, then back, so the round trip rests on rules already pinned down. The tests share no
 * state, and only the system facts use a fixture, because they change a stored setting.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/UserDefaults.h"
#include "sdk/zcl/strings.h"
#include "sdk/zcl/sys/cas.h"
#include "sdk/zcl/sys/system_info.h"
#include "tests/support/OsFixture.h"

namespace {

using namespace zcl::sys;

// One input path and the exact text that each of the three splitters must return for it.
struct PathCase {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
};

TEST(PathHelpers, SplitDirectoryNameAndExtension) {
    // Without a slash, the directory and the name both come back as the whole input, so
    // "voice.log" keeps its extension in the name. After a slash, the name is cut at its last dot:
    // "archive.tar.gz" gives "archive.tar" and ".gz". A dot that starts the name, or lies in a
    // directory such as "/a.b/", begins no extension.
    const PathCase cases[] = {
        {"/a/b/voice.log", "/a/b/", "voice", ".log"},
        {"voice.log", "voice.log", "voice.log", ".log"},
        {"/a.b/voice", "/a.b/", "voice", ""},
        {".profile", ".profile", ".profile", ""},
        {"/x/.voicelog", "/x/", ".voicelog", ""},
        {"/x/.voice.log", "/x/", ".voice", ".log"},
        {"/home/u/.local/share/zelvo/Documents/voice.log", "/home/u/.local/share/zelvo/Documents/",
         "voice", ".log"},
        {"/home/u/.local/share/zelvo/voice", "/home/u/.local/share/zelvo/", "voice", ""},
        {"/a/b/archive.tar.gz", "/a/b/", "archive.tar", ".gz"},
        {"/a/b/", "/a/b/", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(get_file_dir(c.path), c.dir);
        EXPECT_EQ(get_file_name(c.path), c.name);
        EXPECT_EQ(get_file_ext(c.path), c.ext);
    }
    // The folder of a file: a bare name has none (it lies in the working folder).
    EXPECT_EQ(get_folder("/a/b/voice.log"), "/a/b/");
    // Differs from get_file_dir, which returns "voice.log" itself here; callers cannot swap one
    // for the other.
    EXPECT_EQ(get_folder("voice.log"), "");
    EXPECT_EQ(get_folder("/a/b/"), "/a/b/");
}

TEST(UrlEscaping, EscapesExactlyTheReservedBytes) {
    EXPECT_EQ(escape_url("a b&c"), "a%20b%26c");
    EXPECT_EQ(escape_url("\xE9"), "%e9");
    EXPECT_EQ(escape_url("~user/a.b"), "~user/a.b");
    EXPECT_EQ(escape_url("!'()*-._:~/"), "!'()*-._:~/");
    EXPECT_EQ(escape_url("\"#$%+,;<=>?@[\\]^`{|}"),
              "%22%23%24%25%2b%2c%3b%3c%3d%3e%3f%40%5b%5c%5d%5e%60%7b%7c%7d");
    EXPECT_EQ(escape_url(std::string("\x01\x1f\x7f\xff", 4)), "%01%1f%7f%ff");
    // The explicit length keeps the NUL and what follows it; built from the literal alone, the
    // string would end after "a".
    EXPECT_EQ(escape_url(std::string("a\0b", 3)), "a%00b");
}

TEST(UrlEscaping, UnescapeDecodesAndLeavesMalformedEscapes) {
    struct Case {
        std::string in;
        std::string out;
    };
    // An escape is decoded only when two hex digits of either case follow the percent sign. In
    // "%%41" the first sign has none and stays, then "%41" becomes "A". A plus is not turned into
    // a space, and "%00" stays as text.
    const Case cases[] = {
        {"a%20b", "a b"},   {"%4A%4a", "JJ"}, {"a+b", "a+b"}, {"abc%", "abc%"},
        {"abc%4", "abc%4"}, {"%zz1", "%zz1"}, {"%4g", "%4g"}, {"%00x", "%00x"},
        {"%%41", "%A"},     {"%e9", "\xE9"},  {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const std::string out = unescape_url(c.in);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(out.find('\0'), std::string::npos);
    }
}

TEST(UrlEscaping, EveryByteRoundTrips) {
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    const std::string escaped = escape_url(all);
    // Byte 0 comes back as the three characters "%00" and the other 255 bytes as themselves, so
    // the result has 258 characters.
    EXPECT_EQ(unescape_url(escaped), "%00" + all.substr(1));  // no NUL is made
    EXPECT_EQ(unescape_url(escape_url("name=J\xC3\xA9r\xC3\xB4me & co; 100%")),
              "name=J\xC3\xA9r\xC3\xB4me & co; 100%");
}

TEST(StringHelpers, PodCopyLowerAndBoundedCopies) {
    const char* text = "abcdef";
    EXPECT_EQ(zcl::pod::copy(tag_pod_string{3, text}), "abc");
    EXPECT_EQ(zcl::pod::copy(tag_pod_string{0, text}), "");
    EXPECT_EQ(zcl::pod::copy(tag_pod_string{5, nullptr}), "");
    // The length decides how much is copied, not a NUL inside the text.
    EXPECT_EQ(zcl::pod::copy(tag_pod_string{3, "a\0b"}), std::string("a\0b", 3));

    EXPECT_EQ(zcl::to_lower("MiXeD 123 \xC3\x89"), "mixed 123 \xC3\x89");

    char buffer[8];
    // The result is the full length of "abcdef-42", 9, although only 7 characters and the
    // terminator fit in the 8 bytes.
    EXPECT_EQ(zcl::sys::snprintf(buffer, sizeof buffer, "%s-%d", "abcdef", 42), 9);
    EXPECT_STREQ(buffer, "abcdef-");
    char small[4] = {'z', 'z', 'z', 'z'};
    zcl::sys::strncpy(small, "abcdef", sizeof small);
    EXPECT_EQ(std::memcmp(small, "abcd", 4), 0);  // no terminator added
}

TEST(CompareAndSwap, SwapsWholePointers) {
    int a = 0;
    int b = 0;
    void* volatile slot = &a;
    // True when the location holds the new value afterwards, swapped or not.
    EXPECT_TRUE(cas(&slot, static_cast<void*>(&b), static_cast<void*>(&a)));
    EXPECT_EQ(slot, &a);
    EXPECT_TRUE(cas(&slot, static_cast<void*>(&a), static_cast<void*>(&b)));
    EXPECT_EQ(slot, &b);
    EXPECT_FALSE(cas(&slot, static_cast<void*>(&a), static_cast<void*>(nullptr)));
    EXPECT_EQ(slot, &b);

    // A value above 32 bits survives the numeric form intact.
    const unsigned long high = 0x123456789abcdef0UL;
    EXPECT_TRUE(cas(&slot, reinterpret_cast<unsigned long>(&b), high));
    EXPECT_EQ(reinterpret_cast<unsigned long>(slot), high);
    // The expected value equals the low 32 bits of the stored one, so a comparison of only that
    // half would wrongly match.
    EXPECT_FALSE(cas(&slot, 0x9abcdef0UL, 1UL));
    EXPECT_EQ(reinterpret_cast<unsigned long>(slot), high);
}

TEST(CompareAndSwap, CountsEveryIncrementAcrossThreads) {
    // The pointer slot serves as an integer counter, with null as zero.
    void* volatile counter = nullptr;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                for (;;) {
                    const auto seen = reinterpret_cast<unsigned long>(
                        __atomic_load_n(&counter, __ATOMIC_SEQ_CST));
                    if (cas(&counter, seen, seen + 1)) {
                        break;
                    }
                }
            }
        });
    }
    // The threads use the counter by reference, so they must end before it is read plainly below
    // and goes out of scope.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(reinterpret_cast<unsigned long>(counter), 4000UL);
}

class SystemFacts : public testsupport::OsFixture {};

TEST_F(SystemFacts, FixedFactsMachineNameAndIntl) {
    EXPECT_EQ(get_cpu_speed(), 466);
    EXPECT_EQ(get_cpu_cores(), 0);
    EXPECT_EQ(get_system_memory_size(), 0);
    EXPECT_FALSE(get_os_version().empty());
    EXPECT_EQ(get_intl(), "us");
    // The setting is looked up again after the first call, so a change shows at once; "us" is the
    // answer while none is stored.
    os::UserDefaults::standard().setString("intl", "fr");
    EXPECT_EQ(get_intl(), "fr");
    EXPECT_NE(current_thread_id(), 0u);
    uint32_t other = 0;
    // The join makes the write to the captured variable complete before it is compared.
    std::thread([&] { other = current_thread_id(); }).join();
    EXPECT_NE(other, current_thread_id());
}

}  // namespace
