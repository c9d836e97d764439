/*
 * Tests parse_catalog and the strict JSON reader under it. A catalog and each record in it may
 * come as an object with named fields or as an array in field order, and both forms must give the
 * same result. Unknown keys may appear and repeat, but their values must still be well formed
 * JSON. Known keys may appear only once, and numbers must be plain unsigned integers that fit
 * their field. Strings must be valid UTF-8 with valid escapes, and nesting far deeper than any
 * stack could follow must still be skipped.
 */
#include "catalog/catalog_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "catalog/strict_json.hpp"

namespace quorvex {
namespace {

// One app in mixed forms: the release as an array, everything else as objects.
constexpr std::string_view app_json = R"({"id":"notes","name":"Notizen","description":"Schreibt.",
 "installer":"nsis-per-user","detect":{"uninstallKey":"Notes","processName":"notes.exe"},
 "release":["1.2.3","Neu.","2026-01-02",null,{"path":"files/notes/1.2.3/setup.exe","size":42,
 "sha256":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"}]})";

// Wraps the given app texts in an object-form catalog with schema 1, channel "stable" and serial
// 5.
std::string catalog_with(std::string_view apps) {
    return R"({"schema":1,"channel":"stable","serial":5,"apps":[)" + std::string(apps) + "]}";
}

TEST(ParseCatalog, ReadsBothFormsAtEveryLevel) {
    // One empty catalog written four ways: object form, array form (schema, channel, serial,
    // apps), reordered keys with white space around everything, and unknown keys with nested
    // values, one of them repeated.
    const std::string_view empty_catalogs[] = {
        R"({"schema":1,"channel":"stable","serial":5,"apps":[]})",
        R"([1,"stable",5,[]])",
        " \t\r\n{ \"apps\" : [ ] ,\n\"serial\":5,\"channel\":\"stable\",\"schema\":1}\n \t",
        R"({"extra":{"deep":[1,{"a":null}],"x":true},"schema":1,"channel":"stable","serial":5,"apps":[],"extra":-1.5e+3})",
    };
    for (const auto text : empty_catalogs) {
        const auto catalog = parse_catalog(text);
        ASSERT_TRUE(catalog) << text;
        EXPECT_EQ(catalog->schema, 1u);
        EXPECT_EQ(catalog->channel, "stable");
        EXPECT_EQ(catalog->serial, 5u);
        EXPECT_TRUE(catalog->apps.empty());
    }

    // Two apps with the same id still parse, because repeated ids are a content rule, not a
    // parsing rule.
    const auto catalog = parse_catalog(catalog_with(std::string(app_json) + "," + std::string(app_json)));
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->apps.size(), 2u);
    const App& app = catalog->apps[0];
    EXPECT_EQ(app.id, "notes");
    EXPECT_EQ(app.detect.processName, "notes.exe");
    EXPECT_EQ(app.release.version, "1.2.3");
    EXPECT_EQ(app.release.publishedAt, "2026-01-02");
    // The null in the array form of app_json gives an absent minimum version.
    EXPECT_FALSE(app.release.minimumVersion);
    EXPECT_EQ(app.release.file.size, 42u);
    EXPECT_EQ(app.release.file.path, "files/notes/1.2.3/setup.exe");
}

TEST(ParseCatalog, MinimumVersionIsOptionalOnlyInObjectForm) {
    // Builds an object-form release whose file is in array form; `minimum` is spliced in just
    // before "file".
    auto release = [](std::string_view minimum) {
        return catalog_with(R"({"id":"a","name":"A","description":"d","installer":"i",
            "detect":["k","a.exe"],"release":{"version":"1.0.0","notes":"n","publishedAt":"",)" +
                            std::string(minimum) + R"("file":["files/a/1.0.0/a.exe",1,"x"]}})");
    };
    EXPECT_FALSE(parse_catalog(release(""))->apps[0].release.minimumVersion);
    EXPECT_FALSE(parse_catalog(release(R"("minimumVersion":null,)"))->apps[0].release.minimumVersion);
    EXPECT_EQ(parse_catalog(release(R"("minimumVersion":"0.9.0",)"))->apps[0].release.minimumVersion,
              "0.9.0");
    // A repeated known key is refused even when both values are null or equal, and a number in
    // place of a string is refused.
    EXPECT_FALSE(parse_catalog(release(R"("minimumVersion":null,"minimumVersion":null,)")));
    EXPECT_FALSE(parse_catalog(release(R"("minimumVersion":"1.0.0","minimumVersion":"1.0.0",)")));
    EXPECT_FALSE(parse_catalog(release(R"("minimumVersion":1,)")));

    // The array form always carries it; four elements are one too few.
    std::string four = std::string(app_json);
    // The first "null," in app_json is the release's minimum version, so removing it leaves a
    // release array of four elements.
    four.replace(four.find("null,"), 5, "");
    EXPECT_FALSE(parse_catalog(catalog_with(four)));
}

TEST(ParseCatalog, RefusesMalformedRecordsAndValues) {
    const std::string base = R"({"schema":1,"channel":"stable","serial":5,"apps":[]})";
    auto with_serial = [](std::string_view serial) {
        return R"({"schema":1,"channel":"stable","serial":)" + std::string(serial) + R"(,"apps":[]})";
    };
    // Each text must be refused. Among them are a byte-order mark, text after the catalog, a
    // trailing comma, a missing or doubled field, wrong value types, and a schema of 2^32, which
    // does not fit. Serials may not have a fraction, exponent, sign or leading zero, be quoted, or
    // pass 2^64 − 1.
    const std::string cases[] = {
        "",
        " \n\t ",
        "\xEF\xBB\xBF" + base,  // byte-order mark
        base + "x",
        base + base,
        R"({"schema":1,"channel":"stable","serial":5,"apps":[],})",  // trailing comma
        R"({"schema":1,"channel":"stable","serial":5,"apps":[1,]})",
        R"({"schema":1,"channel":"stable","serial":5})",  // missing field
        R"({"schema":1,"schema":1,"channel":"stable","serial":5,"apps":[]})",
        R"({"schema":1,"channel":"stable","serial":5,"apps":{}})",  // apps as an object
        R"({"schema":1,"channel":"stable","serial":5,"apps":[null]})",
        R"([1,"stable",5])",
        R"([1,"stable",5,[],6])",
        R"({"schema":4294967296,"channel":"stable","serial":5,"apps":[]})",
        R"({"schema":1,"channel":null,"serial":5,"apps":[]})",
        R"({"schema":1,"channel":5,"serial":5,"apps":[]})",
        R"({"schema":true,"channel":"stable","serial":5,"apps":[]})",
        with_serial("5.0"),
        with_serial("5e0"),
        with_serial("-1"),
        with_serial("-0"),
        with_serial("05"),
        with_serial("\"5\""),
        with_serial("18446744073709551616"),
        with_serial("99999999999999999999999"),
        R"({"schema":1,"channel":"stable","serial":5,"apps":[],"x":[}]})",  // unknown value must be well
                                                                            // formed
        R"({"schema":1,"channel":"stable","serial":5,"apps":[],"x":01})",
        R"({"schema":1,"channel":"stable","serial":5,"apps":[],"x":tru})",
        R"({"schema":1,"channel":"stable","serial":5,"apps":[],"x":"\x"})",
        "null",
        "\"text\"",
        "[1,\"stable\",5,[]",
        "{\"schema\":1,\"channel\":\"stable\",\"serial\":5,\"apps\":[]",
    };
    for (const auto& text : cases) EXPECT_FALSE(parse_catalog(text)) << text;
    // The largest values that fit are accepted: 2^64 − 1 for the serial and 2^32 − 1 for the
    // schema.
    EXPECT_EQ(parse_catalog(with_serial("18446744073709551615"))->serial, 18446744073709551615u);
    EXPECT_EQ(parse_catalog(R"({"schema":4294967295,"channel":"stable","serial":5,"apps":[]})")->schema,
              4294967295u);
}

TEST(ParseCatalog, UnknownKeysMayRepeatKnownOnesMayNot) {
    EXPECT_TRUE(parse_catalog(R"({"x":1,"x":2,"schema":1,"channel":"stable","serial":5,"apps":[]})"));
    std::string twice = std::string(app_json);
    // Inserting after the opening brace gives the app object a second "id" key.
    twice.insert(1, R"("id":"other",)");
    EXPECT_FALSE(parse_catalog(catalog_with(twice)));
    // Keys compare after unescaping and with case.
    EXPECT_TRUE(parse_catalog(R"({"sch\u0065ma":1,"channel":"stable","serial":5,"apps":[]})"));
    EXPECT_FALSE(parse_catalog(R"({"Schema":1,"channel":"stable","serial":5,"apps":[]})"));
}

TEST(StrictReader, DecodesStringsAndRefusesBadOnes) {
    // Accepted strings: every simple escape, a surrogate pair joined into one four-byte UTF-8
    // character, an escaped zero byte kept as one byte, and raw UTF-8 up to the highest code
    // point.
    const struct {
        std::string_view json;
        std::string_view text;
    } good[] = {
        {R"("caf\u00e9")", "café"},
        {"\"caf\xC3\xA9\"", "café"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\u0000")", std::string_view("\0", 1)},
        {"\"\xF4\x8F\xBF\xBF\"", "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [json_text, expected] : good) {
        json::StrictReader reader(json_text);
        std::string out;
        // finish must succeed too, so nothing may follow the string.
        EXPECT_TRUE(reader.read_string(out) && reader.finish()) << json_text;
        EXPECT_EQ(out, expected) << json_text;
    }
    // Refused: a raw control character, lone or badly paired surrogate escapes, unknown or short
    // escapes, malformed UTF-8 bytes, an unterminated string and single quotes.
    const std::string_view bad[] = {
        "\"tab\there\"",     R"("\ud800")",  R"("\ud800x")",     R"("\udc00")",
        R"("\ud800\u0041")", R"("\x")",      R"("\u12")",        R"("\u12g4")",
        "\"\xC3\"",          "\"\xC0\x80\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
        "\"\xFF\"",          "\"\x80\"",     "\"open",           "'single'",
    };
    for (const auto json_text : bad) {
        json::StrictReader reader(json_text);
        std::string out;
        EXPECT_FALSE(reader.read_string(out) && reader.finish()) << json_text;
    }
}

TEST(StrictReader, SkipsDeepValuesWithoutRecursion) {
    // Deep enough that a recursive skip would exhaust the stack.
    const std::size_t depth = 1'000'000;
    std::string deep = R"({"schema":1,"channel":"stable","serial":5,"apps":[],"x":)";
    deep.append(depth, '[');
    deep.append(depth, ']');
    deep += "}";
    EXPECT_TRUE(parse_catalog(deep));
    // The last '}' and one ']' are removed and "}}" appended, so the outermost array is closed by
    // a brace.
    deep.pop_back();
    deep.pop_back();
    deep += "}}";  // mismatched bracket
    EXPECT_FALSE(parse_catalog(deep));
}

}  // namespace
}  // namespace quorvex
