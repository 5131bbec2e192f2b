#include "net/uts46.hpp"

#include <gtest/gtest.h>

namespace {

using quenra::net::uts46::to_ascii;

// The domain is given in whole code points, so a symbol outside the basic plane is one element.
// The reason is printed with a failure and takes no part in the comparison.
struct conversion {
  const char32_t* domain;
  const char* ascii; // nullptr: refused
  const char* why;
};

// In the first row "Bücher" is lower-cased, its ASCII letters "bcher" are written first, and "kva"
// after the last hyphen encodes where the ü goes; "DE" needs only lower-casing. That last hyphen
// is the delimiter, so "xn--xn---yna" splits into "xn--" and "yna" and decodes to "xn--ß", which
// is refused for its prefix.
const conversion conversions[] = {
    // Mapping, ignoring and normalising.
    {U"Bücher.DE", "xn--bcher-kva.de", "upper case maps to lower case"},
    {U"ＡＢＣ．com", "abc.com", "full-width letters and full stop map to ASCII"},
    {U"a\u00ADb", "ab", "a soft hyphen is ignored"},
    {U"e\u0301", "xn--9ca", "normalised to NFC before encoding"},
    {U"ß", "xn--zca", "non-transitional: sharp s stays"},
    {U"≮", "xn--gdh", "NFC keeps the precomposed sign whose decomposition holds '<'"},
    {U"\uFFFD", nullptr, "disallowed code point"},
    // What the URL profile accepts although IDNA2008 or DNS would not.
    {U"💩.la", "xn--ls8h.la", "symbols are valid in UTS #46"},
    {U"ab--c.ß", "ab--c.xn--zca", "hyphens in third and fourth place (CheckHyphens off)"},
    {U"-x.ß", "-x.xn--zca", "leading hyphen"},
    {U"x-.ß", "x-.xn--zca", "trailing hyphen"},
    {U"x..ß", "x..xn--zca", "empty label"},
    {U"a†--", "xn--a---kp0a", "hyphens in a label that needs Punycode"},
    {U"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaß",
     "xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-ztf", "no DNS length limits"},
    {U"a<b>ß", "xn--a<b>-yna", "ASCII symbols pass (no STD3 rules); the URL parser refuses them later"},
    // A-labels.
    {U"xn--zca.xn--zca", "xn--zca.xn--zca", "valid A-labels are kept"},
    {U"XN--ZCA", "xn--zca", "A-labels are case-insensitive"},
    {U"xn--a", nullptr, "decodes to a disallowed code point"},
    {U"xn--a.ß", nullptr, "one bad label spoils the domain"},
    {U"xn--ls8h=", nullptr, "not Punycode"},
    {U"xn--tešla", nullptr, "non-ASCII in an A-label"},
    {U"xn--", nullptr, "empty A-label"},
    {U"xn--abc-", nullptr, "an A-label that spells plain ASCII"},
    {U"xn--e-xbb", nullptr, "an A-label that is not NFC"},
    {U"xn--xn---yna", nullptr, "decodes to a label that begins with xn--"},
    {U"\u0301a", nullptr, "leading combining mark"},
    // CheckJoiners.
    {U"\u200D.example", nullptr, "zero width joiner without a virama"},
    {U"xn--1ug.example", nullptr, "the same joiner as an A-label"},
    {U"क्\u200D", "xn--11b6iy14e", "zero width joiner after a virama"},
    {U"\u0DC1\u0DCA\u200D\u0DBB\u0DD3", "xn--10cl1a0b660p", "zero width joiner after a Sinhala virama"},
    {U"ب\u200Cب", "xn--ngba799q", "zero width non-joiner between joining letters"},
    {U"a\u200Cb", nullptr, "zero width non-joiner between Latin letters"},
    // CheckBidi.
    {U"אב", "xn--4dbc", "right-to-left label"},
    {U"אב1.com", "xn--1-zhcd.com", "right-to-left label ending in a European digit, beside a left-to-right label"},
    {U"1.אב", nullptr, "a label of a bidi domain must begin with a strong character"},
    {U"אa", nullptr, "left-to-right letter in a right-to-left label"},
    {U"א1\u0662", nullptr, "European and Arabic-Indic digits in one right-to-left label"},
    {U"אב\u05B0", "xn--7cb7dd", "right-to-left label ending in a non-spacing mark"},
    {U"a\u05D0", nullptr, "right-to-left letter in a left-to-right label"},
    {U"\u064A.", "xn--mhb.", "an empty label does not break the rule"},
    {U"\u064A.1", nullptr, "a digit label after a right-to-left label"},
    {U"1.\u064A", nullptr, "a digit label before one: every label of a bidi domain must begin with a strong character"},
};

TEST(Uts46, ConvertsWithTheUrlProfile) {
  for (const auto& c : conversions) {
    SCOPED_TRACE(c.why);
    const auto ascii = to_ascii(c.domain);
    if (c.ascii == nullptr) {
      // The streamed value is evaluated only when the check fails, that is when there is a result,
      // so an empty one is never dereferenced.
      EXPECT_FALSE(ascii.has_value()) << *ascii;
    } else {
      // An unexpected refusal shows up as "<refused>", a text that no row expects, instead of
      // reading an empty result.
      EXPECT_EQ(ascii.value_or("<refused>"), c.ascii);
    }
  }
}

} // namespace
