#include "sync/GReaderProtocol.h"

#include <gtest/gtest.h>

#include <random>

namespace qb {
namespace {

std::string Long(const char* hex) { return std::string(kItemIdPrefix) + hex; }

TEST(GReaderProtocolTest, EveryFormOfAnItemIdComesToOne) {
  struct Case {
    std::string given;
    std::string stored;
    std::optional<int64_t> shortForm;
  };
  const Case cases[] = {
      {Long("0006623ef2b5650a"), Long("0006623ef2b5650a"), 1796872359732490},
      {"1796872359732490", Long("0006623ef2b5650a"), 1796872359732490},
      {Long("0006623EF2B5650A"), Long("0006623ef2b5650a"), 1796872359732490},
      {Long("2f2"), Long("00000000000002f2"), 0x2f2},
      {"000000000000048c", Long("000000000000048c"), 0x48c},  // bare hex
      {"0", Long("0000000000000000"), 0},
      {"-1", Long("ffffffffffffffff"), -1},
      {"18446744073709551615", Long("ffffffffffffffff"), -1},  // the same bits unsigned
      {"9223372036854775807", Long("7fffffffffffffff"), INT64_MAX},
      {"-9223372036854775808", Long("8000000000000000"), INT64_MIN},
      {Long("00000000000000000000abcd"), Long("000000000000abcd"), 0xabcd},
      // More than 64 bits: the digits as they are, in the long form, bare or
      // not, letters or none.
      {"00157a17b192950b65be3791", Long("00157a17b192950b65be3791"), std::nullopt},
      {Long("00157A17B192950B65BE3791"), Long("00157a17b192950b65be3791"), std::nullopt},
      {"001570170192950065003791", Long("001570170192950065003791"), std::nullopt},
      {"18446744073709551616", Long("18446744073709551616"), std::nullopt},
      // Other text that can be an id stays as it is.
      {"-18446744073709551616", "-18446744073709551616", std::nullopt},
      {"item-42", "item-42", std::nullopt},
      {Long("xyz"), Long("xyz"), std::nullopt},
      // Text that cannot.
      {"", "", std::nullopt},
      {"12 34", "", std::nullopt},
      {"12\n34", "", std::nullopt},
      {"caf\xC3\xA9", "", std::nullopt},
      {std::string(kMaxItemIdBytes + 1, '7'), "", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string stored = NormalizeItemId(c.given);
    EXPECT_EQ(stored, c.stored) << c.given;
    EXPECT_EQ(NormalizeItemId(stored), stored) << c.given;
    EXPECT_EQ(ShortItemId(stored), c.shortForm) << c.given;
  }
  // Any 64-bit number, in either form, is the same id.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const auto n = static_cast<int64_t>(rng() >> (rng() % 64));
    const std::string stored = NormalizeItemId(std::to_string(n));
    ASSERT_EQ(ShortItemId(stored), n);
    std::string upper = stored;
    for (size_t k = kItemIdPrefix.size(); k < upper.size(); ++k) upper[k] = static_cast<char>(std::toupper(upper[k]));
    ASSERT_EQ(NormalizeItemId(upper), stored);
  }
}

TEST(GReaderProtocolTest, EachKindOfServerHasItsApiBase) {
  struct Case {
    GReaderServerKind kind;
    std::string address;
    std::string base;  // empty: refused
  };
  const Case cases[] = {
      {GReaderServerKind::kFreshRss, "https://rss.example.net", "https://rss.example.net/api/greader.php"},
      {GReaderServerKind::kFreshRss, " https://rss.example.net/i/ ", "https://rss.example.net/api/greader.php"},
      {GReaderServerKind::kFreshRss, "http://h:8080/fr/api/greader.php", "http://h:8080/fr/api/greader.php"},
      {GReaderServerKind::kMiniflux, "https://mf.example.net/base/", "https://mf.example.net/base"},
      {GReaderServerKind::kOther, "https://x.example/reader", "https://x.example/reader"},
      {GReaderServerKind::kTheOldReader, "", "https://theoldreader.com"},
      {GReaderServerKind::kBazQux, "anything", "https://bazqux.com"},
      {GReaderServerKind::kMiniflux, "mf.example.net", ""},
      {GReaderServerKind::kMiniflux, "ftp://mf.example.net", ""},
      {GReaderServerKind::kMiniflux, "https://alice:secret@mf.example.net", ""},
      {GReaderServerKind::kMiniflux, "https://mf.example.net/?x=1", ""},
      {GReaderServerKind::kMiniflux, "https:///path", ""},
      {GReaderServerKind::kMiniflux, "https://mf example.net", ""},
  };
  for (const Case& c : cases) {
    const GReaderBase base = GReaderApiBase(c.kind, c.address);
    EXPECT_EQ(base.url, c.base) << c.address;
    EXPECT_EQ(base.problem.empty(), !c.base.empty()) << c.address;
  }
}

// Answers from real servers (FreshRSS's and Miniflux's forms) are read;
// broken ones, cut anywhere, are refused as a whole and never half-read.
TEST(GReaderProtocolTest, AnswersAreReadOrRefusedWhole) {
  const std::string items =
      R"({"id":"user/-/state/com.google/reading-list","items":[)"
      R"({"id":"tag:google.com,2005:reader/item/0006623ef2b5650a","crawlTimeMsec":"1796872359732",)"
      R"("timestampUsec":"1796872359732490","published":1704448800,"updated":"1704449000","title":"Item \u00e9",)"
      R"("canonical":[{"href":"http://e.org/c"}],"alternate":[{"href":"http://e.org/pdf","type":"application/pdf"},)"
      R"({"href":"http://e.org/4","type":"text/html"}],"categories":["user/-/state/com.google/reading-list",)"
      R"("user/1/state/com.google/read","user/1/label/Tech","user/1/state/com.google/starred"],)"
      R"("origin":{"streamId":"feed/2","title":"Loop"},"summary":{"content":"short"},)"
      R"("content":{"content":"<p>long</p>"},"author":"Ann","enclosure":[{"href":"http://e.org/a.mp3"}]},)"
      R"({"id":12,"title":7,"published":"soon","alternate":"none"},)"
      R"({"title":"no id"}, 5]})";
  const std::optional<std::vector<GReaderItem>> parsed = ParseItems(items);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 2u);
  const GReaderItem& a = (*parsed)[0];
  EXPECT_EQ(a.id, Long("0006623ef2b5650a"));
  EXPECT_EQ(a.title, u"Item \u00e9");
  EXPECT_EQ(a.link, u"http://e.org/4");
  EXPECT_EQ(a.content, u"<p>long</p>");
  EXPECT_EQ(a.author, u"Ann");
  EXPECT_EQ(a.streamId, "feed/2");
  EXPECT_EQ(a.published, 1704448800);
  EXPECT_EQ(a.updated, 1704449000);
  EXPECT_EQ(a.crawledUsec, 1796872359732490);
  EXPECT_TRUE(a.read && a.starred);
  EXPECT_EQ(a.enclosures, std::vector<std::string>{"http://e.org/a.mp3"});
  const GReaderItem& b = (*parsed)[1];  // wrong types count as absent
  EXPECT_EQ(b.id, Long("000000000000000c"));
  EXPECT_EQ(b.title, u"");
  EXPECT_EQ(b.published, 0);
  EXPECT_FALSE(b.read || b.starred);
  for (size_t cut = 0; cut < items.size(); ++cut) {
    ASSERT_FALSE(ParseItems(items.substr(0, cut)).has_value()) << cut;
  }

  // Miniflux's catch-all answer, "[]", and other wrong shapes are no answer.
  for (const std::string bad : {"[]", "{}", R"({"items":{}})", "null", "<html>", R"({"itemRefs":"x"})"}) {
    EXPECT_FALSE(ParseItems(bad)) << bad;
    EXPECT_FALSE(ParseTagList(bad)) << bad;
    EXPECT_FALSE(ParseSubscriptionList(bad)) << bad;
    EXPECT_FALSE(ParseUnreadCounts(bad)) << bad;
  }
  EXPECT_FALSE(ParseItemIds(R"({"itemRefs":"x"})"));
  EXPECT_FALSE(ParseItemIds("[]"));
  // A continuation that could not be sent back as it came.
  EXPECT_FALSE(ParseItemIds(R"({"itemRefs":[],"continuation":"a b"})"));

  // Ids: decimal strings, numbers, a huge one, junk left out; a numeric
  // continuation is the same token.
  const std::optional<GReaderIdsPage> page = ParseItemIds(
      R"({"itemRefs":[{"id":"1796872359732490"},{"id":-1},{"id":"99999999999999999999999"},)"
      R"({"id":1.5},{"id":""},{"id":{}},{}],"continuation":2})");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->ids, (std::vector<std::string>{Long("0006623ef2b5650a"), Long("ffffffffffffffff"),
                                                 Long("99999999999999999999999")}));
  EXPECT_EQ(page->continuation, "2");
  EXPECT_TRUE(ParseItemIds(R"({"itemRefs":null})").has_value());

  const auto subscriptions = ParseSubscriptionList(
      R"({"subscriptions":[{"id":"feed/42","title":"Ex","url":"https://e.org/f.xml","htmlUrl":"https://e.org/",)"
      R"("categories":[{"id":"user/1/label/Tech","label":"Tech"},{"id":"user/1/state/com.google/starred"}]},)"
      R"({"title":"no id"}]})");
  ASSERT_TRUE(subscriptions.has_value());
  ASSERT_EQ(subscriptions->size(), 1u);
  EXPECT_EQ((*subscriptions)[0].folders, std::vector<std::string>{"user/1/label/Tech"});
  const auto folders = ParseTagList(
      R"({"tags":[{"id":"user/-/state/com.google/starred"},{"id":"user/1/label/Tech","type":"folder"},)"
      R"({"id":"user/-/label/Later","type":"tag"},{"id":"user/-/label/Plain"}]})");
  ASSERT_TRUE(folders.has_value());
  ASSERT_EQ(folders->size(), 2u);
  EXPECT_EQ((*folders)[0].name, u"Tech");
  EXPECT_EQ((*folders)[1].name, u"Plain");
  const auto counts = ParseUnreadCounts(
      R"({"max":5,"unreadcounts":[{"id":"feed/2","count":5},{"id":"feed/3","count":"7"},{"id":"feed/4","count":-2}]})");
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, (std::map<std::string, int64_t>{{"feed/2", 5}, {"feed/3", 7}}));
}

TEST(GReaderProtocolTest, SignInAnswersAndReasons) {
  EXPECT_EQ(ParseClientLogin("SID=alice/8e6\nLSID=null\nAuth=alice/8e6\n"), "alice/8e6");
  EXPECT_EQ(ParseClientLogin(R"({"SID":"x","Auth":"u/abc"})"), "u/abc");
  EXPECT_EQ(ParseClientLogin("SID=x\n"), std::nullopt);
  EXPECT_EQ(ParseClientLogin("Auth=a b\n"), std::nullopt);  // could not go into a header as sent
  EXPECT_EQ(ParseEditToken(" 8e6845ZZZZ\n"), "8e6845ZZZZ");
  EXPECT_EQ(ParseEditToken("a\r\nX-Evil: 1"), std::nullopt);

  struct Case {
    std::string body, type;
    std::u16string reason;
  };
  const Case cases[] = {
      {"Unauthorized!", "text/plain; charset=UTF-8", u"Unauthorized!"},
      {R"({"error_message":"access unauthorized"})", "application/json", u"access unauthorized"},
      {"Error=BadAuthentication\n", "text/plain", u"BadAuthentication"},
      {"<html><body>502 Bad Gateway</body></html>", "text/html", u""},
      {"bell\x07 and\ttab", "text/plain", u"bell andtab"},
      {std::string(5000, 'x'), "text/plain", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(ServerReason(c.body, c.type), c.reason) << c.body.substr(0, 40);
  EXPECT_EQ(FormEncode({{"s", "feed/http://h/x?a=1&b=é"}, {"T", "z z"}}),
            "s=feed%2Fhttp%3A%2F%2Fh%2Fx%3Fa%3D1%26b%3D%C3%A9&T=z%20z");
  EXPECT_EQ(LabelOf("user/1/label/Tech"), u"Tech");
  EXPECT_EQ(LabelOf("user/-/state/com.google/starred"), std::nullopt);
  EXPECT_TRUE(IsStateStream("user/1/state/com.google/read", "read"));
  EXPECT_FALSE(IsStateStream("user/1/state/com.google/reading-list", "read"));
}

}  // namespace
}  // namespace qb
