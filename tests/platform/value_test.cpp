/*
 * Checks the shared value types that report data is built from, and their conversion to and from
 * JSON. Values are held by pointer, so several cases compare identity (the same object) separately
 * from content (equal objects). The copy test depends on order: it changes the inner array after
 * both copies exist. The rest covers number kinds, parse errors and the text form of values.
 */
#include "platform/value.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace hx;

TEST(Value, DictionaryIgnoresNullAndSharesValues) {
    auto d = Dictionary::make();
    auto s = String::make("a");
    d->set("k", s);
    d->set("k", nullptr);  // an absent value never replaces a present one
    ASSERT_EQ(d->get("k"), s);
    s->append("b");
    EXPECT_EQ(d->getString("k"), "ab");  // shared, not copied
    EXPECT_FALSE(d->getString("missing"));
    // The key is present but holds a String, so asking for a Number gives null.
    EXPECT_FALSE(d->getAs<Number>("k"));
}

TEST(Value, ShallowAndDeepCopy) {
    auto inner = Array::make();
    inner->append(Number::make(1));
    auto d = Dictionary::make();
    d->set("list", inner);
    auto shallow = as<Dictionary>(d->copy());
    auto deep = as<Dictionary>(d->deepCopy());
    ASSERT_NE(shallow, d);
    EXPECT_EQ(shallow->get("list"), inner);
    EXPECT_NE(deep->get("list"), inner);
    // The shallow copy shares inner and now sees 2 elements; the deep copy has its own array and
    // stays at 1.
    inner->append(Number::make(2));
    EXPECT_EQ(as<Array>(shallow->get("list"))->size(), 2u);
    EXPECT_EQ(as<Array>(deep->get("list"))->size(), 1u);
    EXPECT_FALSE(equal(d, deep));
    EXPECT_TRUE(equal(d, shallow));
}

TEST(Value, JsonRoundTripKeepsKindsAndOrder) {
    const char *text = R"({"z":1,"a":[true,2.5,"x",null],"m":{"n":null,"big":4294967295}})";
    auto v = as<Dictionary>(fromJsonText(text));
    ASSERT_TRUE(v);
    EXPECT_FALSE(as<Dictionary>(v->get("m"))->contains("n"));  // null is absent
    auto big = as<Dictionary>(v->get("m"))->getAs<Number>("big");
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->isInteger());
    // 4294967295 is 2^32 - 1, too large for a signed 32-bit integer, so this fails if the value is
    // narrowed.
    EXPECT_EQ(big->intValue(), 4294967295);
    auto arr = as<Array>(v->get("a"));
    ASSERT_EQ(arr->size(), 3u);
    EXPECT_FALSE(as<Number>(arr->at(1))->isInteger());
    // Keys are written in sorted order, so "z" moves from first to last, and the nulls are gone
    // from both the array and the dictionary.
    EXPECT_EQ(toJsonText(v), R"({"a":[true,2.5,"x"],"m":{"big":4294967295},"z":1})");
}

TEST(Value, SyntaxErrorThrowsWithPosition) {
    try {
        fromJsonText("{\"a\": ");
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("line 1"), std::string::npos) << e.what();
    }
}

TEST(Value, DescriptionsOfDataAndNumbers) {
    // The length is passed explicitly, and the hex digits are grouped four bytes at a time, which
    // leaves 01 alone.
    EXPECT_EQ(Data::make("OK\r\n\x01", 5)->description(), "<4f4b0d0a 01>");
    EXPECT_EQ(Data::make()->description(), "<>");
    EXPECT_EQ(Number::makeDouble(0.1)->description(), "0.1");
    EXPECT_EQ(Number::make(-71)->description(), "-71");
    // Numbers compare by value across integer and double, but a string with the same digits is not
    // equal.
    EXPECT_TRUE(Number::make(2)->equals(*Number::makeDouble(2.0)));
    EXPECT_FALSE(Number::make(2)->equals(*String::make("2")));
}
