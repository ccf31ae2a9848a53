/*
 * Checks a map from string keys to typed values whose copies share one payload until one of them
 * is changed. sample() builds a set with one entry of each of nine value types, and tests compare
 * against a newly built sample() to notice unwanted changes in any entry. Sharing itself is
 * observed through the address of the reference that get returns: equal addresses mean one
 * payload, different ones mean a detached copy. The remaining tests pin down missing keys, wrong
 * kinds, merging, equality, the JSON text and use from several threads.
 */
#include <storage/vol_files/mds/MetaDataSet.h>

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <boost/date_time/local_time/local_time.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using zv::Link;
using zv::MetaDataSet;
using Date = boost::local_time::local_date_time;

// The null zone pointer makes the date plain UTC, so utc(5) is 05:00 UTC on 4 March 2021.
Date utc(int hour)
{
    return Date(boost::posix_time::ptime(boost::gregorian::date(2021, 3, 4), boost::posix_time::hours(hour)),
                boost::local_time::time_zone_ptr());
}

// Builds its set anew on each call, so two results are equal in content but share no payload; a
// comparison with sample() therefore can't pass merely because both sides were altered together.
MetaDataSet sample()
{
    MetaDataSet set;
    set.set("gain", 3).set("ri", 1.33).set("name", std::string("cells")).set("on", true);
    set.set("when", utc(5)).set("link", Link{"a"}).set("dims", std::vector<int>{96, 512});
    set.set("size", std::vector<double>{0.5, 0.25}).set("tags", std::vector<std::string>{"x", "y"});
    return set;
}

TEST(MetaDataSetTest, AModifiedCopyLeavesTheOriginalUnchanged)
{
    const MetaDataSet original = sample();
    struct Change
    {
        const char* title;
        void (*apply)(MetaDataSet&);
    };
    // Each change has to make the copy differ from the original. The last one keeps the value 3
    // and alters only the display name, from "gain" to "Gain", which must count as a difference
    // too.
    const std::vector<Change> changes{
        {"set", [](MetaDataSet& s) { s.set("gain", 4); }},
        {"at in place", [](MetaDataSet& s) { s.at("gain") = 5; }},
        {"remove", [](MetaDataSet& s) { s.remove("gain"); }},
        {"merge", [](MetaDataSet& s) { s.merge(MetaDataSet().set("gain", 6)); }},
        {"set with display name", [](MetaDataSet& s) { s.set("gain", 3, "Gain"); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.title);
        MetaDataSet copy = original;
        // Equality before the change proves that the inequality after it comes from the change
        // alone.
        EXPECT_EQ(copy, original);
        change.apply(copy);
        EXPECT_NE(copy, original);
        EXPECT_EQ(original.get<int>("gain"), 3);
        EXPECT_EQ(original.displayName("gain"), "gain");
        EXPECT_EQ(original, sample());
    }
}

TEST(MetaDataSetTest, ASharedCopyStaysSharedAfterAReadAndDetachesOnItsFirstChange)
{
    MetaDataSet original = sample();
    const MetaDataSet copy = original;
    // The address of the stored int stands for the payload: as long as both sets return it,
    // nothing has been copied.
    const int* before = &copy.get<int>("gain");
    // Reads through either copy, the const at and displayName among them, copy nothing.
    EXPECT_EQ(original.get<int>("gain"), 3);
    // as_const selects the const at; the other at hands out a writable reference, as the in-place
    // change of the first test shows.
    EXPECT_TRUE(std::as_const(original).at("ri") == MetaDataSet::Value(1.33));
    EXPECT_EQ(original.displayName("name"), "name");
    EXPECT_EQ(&std::as_const(original).get<int>("gain"), before);
    EXPECT_EQ(&copy.get<int>("gain"), before);

    // The first write gives the original a payload of its own, while the copy keeps the old one
    // with its address and its 3.
    original.set("gain", 7);
    EXPECT_NE(&original.get<int>("gain"), before);
    EXPECT_EQ(&copy.get<int>("gain"), before);
    EXPECT_EQ(copy.get<int>("gain"), 3);

    // A set that owns its payload alone modifies it in place.
    const int* owned = &original.get<int>("gain");
    original.set("gain", 8);
    EXPECT_EQ(&original.get<int>("gain"), owned);
}

TEST(MetaDataSetTest, AssignmentSharesAndReleases)
{
    MetaDataSet a = sample();
    MetaDataSet b;
    b.set("x", 1);
    b = a;
    EXPECT_EQ(&b.get<int>("gain"), &a.get<int>("gain"));
    const MetaDataSet& alias = b;
    // Assigns b to itself. Dropping the old payload before taking over the new one would lose the
    // entries here.
    b = alias;
    EXPECT_EQ(b, a);
    // The shared payload has to outlive the set it came from, since b still uses it.
    a = MetaDataSet();
    EXPECT_FALSE(a.has("gain"));
    EXPECT_EQ(b.get<int>("gain"), 3);
}

TEST(MetaDataSetTest, SetReplacesTheKindAndGetRefusesOtherKinds)
{
    MetaDataSet set;
    set.set("k", 3);
    set.set("k", std::string("three"));
    EXPECT_THROW(set.get<int>("k"), boost::bad_get);
    EXPECT_EQ(set.get<std::string>("k"), "three");

    set.set("link", Link{"a"});
    // A link isn't handed out as a string although its target is text: the kind asked for must be
    // the kind stored.
    EXPECT_THROW(set.get<std::string>("link"), boost::bad_get);
    EXPECT_EQ(set.get<Link>("link").target, "a");
}

TEST(MetaDataSetTest, GetWithFallback)
{
    MetaDataSet set;
    set.set("gain", 3);
    EXPECT_EQ(set.get<int>("missing", 9), 9);
    EXPECT_EQ(set.get<int>("gain", 9), 3);
    // The fallback serves a missing key only. A stored int 3 asked for as double is neither
    // converted nor replaced by 1.0.
    EXPECT_THROW(set.get<double>("gain", 1.0), boost::bad_get);
}

TEST(MetaDataSetTest, AMissingKeyIsLoggedAndThrown)
{
    MetaDataSet set;
    zv::test::expectLoggedThrow<zv::OutOfRange>([&] { std::as_const(set).at("x"); }, "MetaData: key \"x\" is missing.");
    zv::test::expectLoggedThrow<zv::OutOfRange>([&] { set.at("x"); }, "MetaData: key \"x\" is missing.");
    zv::test::expectLoggedThrow<zv::OutOfRange>([&] { set.get<int>("y"); }, "MetaData: key \"y\" is missing.");
    zv::test::expectLoggedThrow<zv::OutOfRange>([&] { set.displayName("z"); }, "MetaData: key \"z\" is missing.");
    // The failed lookups, the writable at included, must not have inserted their keys.
    EXPECT_TRUE(set.keys().empty());
}

TEST(MetaDataSetTest, KeysAreInByteOrderAndDisplayNamesDefaultToTheKey)
{
    MetaDataSet set;
    set.set("b", 1).set("B", 2).set("a", 3, "Alpha");
    const std::set<std::string> keys = set.keys();
    // Upper case sorts before lower case in byte order: "B" is 0x42, "a" 0x61 and "b" 0x62.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()), (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(set.displayName("b"), "b");
    EXPECT_EQ(set.displayName("a"), "Alpha");
    EXPECT_TRUE(set.has("B"));
    EXPECT_FALSE(set.has("c"));
}

TEST(MetaDataSetTest, MergeReplacesEntriesOfTheSameKeyAndKeepsTheRest)
{
    MetaDataSet set;
    set.set("a", 1, "A").set("b", 2);
    const MetaDataSet before = set;
    set.merge(MetaDataSet());
    EXPECT_EQ(set, before);

    MetaDataSet other;
    // The entry for "a" is replaced as a whole: its kind goes from int to string and its display
    // name from "A" to "First".
    other.set("a", std::string("one"), "First").set("c", 3);
    set.merge(other);
    EXPECT_EQ(set.get<std::string>("a"), "one");
    EXPECT_EQ(set.displayName("a"), "First");
    EXPECT_EQ(set.get<int>("b"), 2);
    EXPECT_EQ(set.get<int>("c"), 3);

    // Here source and target are one object; the keys a, b and c must come through without loss or
    // duplicates.
    set.merge(set);
    EXPECT_EQ(set.keys().size(), 3u);
}

TEST(MetaDataSetTest, RemoveOfAnAbsentKeyChangesNothing)
{
    MetaDataSet set = sample();
    set.remove("absent");
    EXPECT_EQ(set, sample());
    set.remove("gain");
    EXPECT_FALSE(set.has("gain"));
}

TEST(MetaDataSetTest, EqualityComparesKindsDisplayNamesAndInstants)
{
    MetaDataSet link;
    link.set("k", Link{"a"});
    MetaDataSet text;
    text.set("k", std::string("a"));
    EXPECT_NE(link, text);

    MetaDataSet named;
    named.set("k", 1, "k");
    MetaDataSet unnamed;
    unnamed.set("k", 1);
    EXPECT_EQ(named, unnamed); // the typed set stores the key as display name

    MetaDataSet other;
    other.set("k", 1, "K");
    EXPECT_NE(named, other);

    // The same instant in another zone is the same date.
    const boost::local_time::time_zone_ptr plusTwo(new boost::local_time::posix_time_zone("EET+02:00"));
    MetaDataSet inUtc;
    inUtc.set("d", utc(5));
    MetaDataSet zoned;
    // Carries 05:00 UTC into a zone two hours ahead, where the local clock shows 07:00; equality
    // has to go by the instant.
    zoned.set("d", Date(utc(5).utc_time(), plusTwo));
    EXPECT_EQ(inUtc, zoned);

    MetaDataSet reals;
    reals.set("r", 1.0);
    MetaDataSet ints;
    ints.set("r", 1);
    EXPECT_NE(reals, ints);
}

TEST(MetaDataSetTest, StreamsItsCompactJsonText)
{
    MetaDataSet set;
    set.set("gain", 3);
    std::ostringstream stream;
    stream << set;
    EXPECT_EQ(stream.str(), set.toString());
    EXPECT_EQ(stream.str(), R"([{"dn":"gain","k":"gain","t":"int","v":3}])");
}

TEST(MetaDataSetTest, CopiesAreReadAndModifiedOnEightThreads)
{
    const MetaDataSet shared = sample();
    std::vector<std::future<bool>> results;
    for (int thread = 0; thread < 8; ++thread) {
        // The capture by value gives each task its own set object on the common payload. The async
        // policy forces real threads; deferred tasks would run one after the other inside get().
        results.push_back(std::async(std::launch::async, [shared, thread] {
            bool ok = true;
            for (int round = 0; round < 200; ++round) {
                MetaDataSet copy = shared;
                ok = ok && copy.get<int>("gain") == 3 && copy.get<std::string>("name") == "cells"
                     && copy.displayName("tags") == "tags" && copy == shared;
                // Each thread writes in half of its rounds, thread 3 in the odd ones for example,
                // so that detaching on some threads overlaps with plain reads on others.
                if (round % 2 == thread % 2) {
                    copy.set("gain", thread);
                    ok = ok && copy.get<int>("gain") == thread && shared.get<int>("gain") == 3;
                }
            }
            return ok;
        }));
    }
    for (auto& result : results)
        EXPECT_TRUE(result.get());
    EXPECT_EQ(shared, sample());
}

} // namespace
