#include "cloud/S3Xml.h"

#include <gtest/gtest.h>

namespace zv::cloud {
namespace {

TEST(S3Xml, ListPageReadsKeysTruncationAndMarker)
{
    const auto page = parseListPage(R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>zvdata</Name><Prefix></Prefix>
<Marker/><MaxKeys>1000</MaxKeys><IsTruncated>true</IsTruncated><NextMarker>b&amp;c</NextMarker>
<Contents><Key>a b/&#233;t&#xE9;.txt</Key><Size>3</Size></Contents>
<Contents><Key>b&amp;c&lt;&gt;&quot;&apos;</Key><Size>0</Size></Contents></ListBucketResult>)");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->keys, (std::vector<std::string>{"a b/\xC3\xA9t\xC3\xA9.txt", "b&c<>\"'"}));
    EXPECT_TRUE(page->truncated);
    EXPECT_EQ(page->nextMarker, "b&c");
}

TEST(S3Xml, EmptyListingIsACompletePage)
{
    const auto page = parseListPage("<ListBucketResult><Name>x</Name><IsTruncated>false</IsTruncated>"
                                    "</ListBucketResult>");
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->keys.empty());
    EXPECT_FALSE(page->truncated);
}

TEST(S3Xml, RefusesWhatIsNoListing)
{
    for (const std::string& text : std::vector<std::string>{
             "",
             "<ListBucketResult>",
             "<ListBucketResult><Contents><Key>a</Contents></Key></ListBucketResult>",
             "<Error><Code>NoSuchBucket</Code></Error>",
             "<ListBucketResult><IsTruncated>maybe</IsTruncated></ListBucketResult>",
             "<ListBucketResult><Contents><Key>&bogus;</Key></Contents></ListBucketResult>",
             "<ListBucketResult><Contents><Key>&#0;</Key></Contents></ListBucketResult>",
             "<ListBucketResult></ListBucketResult><ListBucketResult></ListBucketResult>",
             "<ListBucketResult><![CDATA[<Key>x</Key>]]></ListBucketResult>",
             std::string(40, '<') + "ListBucketResult>",
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseListPage(text));
    }
    std::string deep;
    for (int i = 0; i < 40; ++i)
        deep += "<ListBucketResult>";
    for (int i = 0; i < 40; ++i)
        deep += "</ListBucketResult>";
    EXPECT_FALSE(parseListPage(deep));
}

TEST(S3Xml, ErrorCode)
{
    EXPECT_EQ(parseErrorCode("<?xml version=\"1.0\"?>\n<Error><Code>SlowDown</Code><Message>x</Message></Error>"),
              "SlowDown");
    EXPECT_EQ(parseErrorCode("<ListBucketResult><Code>SlowDown</Code></ListBucketResult>"), "");
    EXPECT_EQ(parseErrorCode("<Error><Code>SlowDown</Code>"), "");
    EXPECT_EQ(parseErrorCode("not xml"), "");
}

} // namespace
} // namespace zv::cloud
