/*
 * Converts between text and numbers, dates or times under one shared settings record.
 * AjustaFormatos replaces that record and the conversions read it as they run, so a date written
 * under one separator may not read back after a change. Decimal readers split the text into a
 * DecimalText, then round its digits exactly in scaleDecimal or hand them to strtod_l. Date and
 * time readers move a Scanner along the text and refuse leftovers. Calendar arithmetic counts from
 * 01/01/1970 and is shifted to the 30/12/1899 base of DateTime. Readers return std::nullopt for
 * text they refuse, while the date encoders throw Error.
 */
#include "common/formats.h"

#include "common/error.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace quarvo {

// ---------------------------------------------------------------------------
// The conventions

namespace {

// The record is built with its defaults on the first call, so conversions work before
// AjustaFormatos has run. References to it stay bound to this one object and show the new values
// after a reinstall.
FormatSettings& installedSettings()
{
    static FormatSettings settings;
    return settings;
}

// The separator the regional short date format puts between its numbers.
// A locale whose short date has none (the "C" locale spells the month out)
// keeps "/": a blank would make a date and a following time ambiguous.
QChar regionalDateSeparator()
{
    const QString format = QLocale().dateFormat(QLocale::ShortFormat);
    for (const QChar c : format) {
        if (c.isLetterOrNumber())
            continue;
        // A blank or quote met before a separator ends the search: "d MMM yyyy" stops after "d"
        // and yields "/", while "dd.MM.yyyy" yields ".".
        if (c.isSpace() || c == QLatin1Char('\''))
            break;
        return c;
    }
    return QLatin1Char('/');
}

}  // namespace

void AjustaFormatos()
{
    // Starting from a default record instead of the installed one means that nothing of an earlier
    // installation survives.
    FormatSettings fresh;
    fresh.dateSeparator = regionalDateSeparator();
    installedSettings() = fresh;
}

const FormatSettings& formatSettings()
{
    return installedSettings();
}

// ---------------------------------------------------------------------------
// Calendar

namespace {

constexpr int64_t secondsPerDay = 86400;
constexpr int64_t daysFrom1970To1899 = 25569;  // 30/12/1899 is day 0
// Both bounds count from 30/12/1899, as DateTime::day does, not from 1970.
constexpr int64_t firstDay = -693593;          // 01/01/0001
constexpr int64_t lastDay = 2958465;           // 31/12/9999

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month indexes the table and must be 1 to 12; isValidDate tests it before calling here.
int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days since 01/01/1970 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d)
{
    // January and February count as the end of the previous year, which puts the leap day last, so
    // it shifts no other month.
    y -= m <= 2;
    // Integer division truncates toward zero; subtracting 399 from a negative year makes it round
    // down, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // doy is 0 on 1 March, and the 153/5 term gives the days before a month: 0 for March, 31 for
    // April, 61 for May. For 01/01/1970, y is 1969, era 4, doy 306 and doe 135080, and 584388 +
    // 135080 - 719468 is 0.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, with the same 400-year eras of 146097 days and years that begin in
// March.
void civilFromDays(int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The leap days passed so far are taken out before dividing by 365. On the last day of an era,
    // 146096 becomes 145999 and gives year 399, where a plain division would give 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    // mp is 0 for March, so 10 and 11 are January and February; they belong to the next calendar
    // year, hence the 1 added to the year for them.
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yoe + era * 400 + (month <= 2));
}

bool isValidTime(int hour, int minute, int second, int fraction)
{
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60
           && fraction >= 0 && fraction < int(DateTime::fractionsPerSecond);
}

}  // namespace

bool isValidDate(int year, int month, int day)
{
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1
           && day <= daysInMonth(year, month);
}

DateTime dateTimeFromYmd(int year, int month, int day, int hour, int minute, int second,
                         int fraction)
{
    if (!isValidDate(year, month, day))
        throw Error(QStringLiteral("Invalid argument to date encode"));
    if (!isValidTime(hour, minute, second, fraction))
        throw Error(QStringLiteral("Invalid argument to time encode"));
    DateTime dt;
    dt.day = daysFromCivil(year, month, day) + daysFrom1970To1899;
    // The largest time, 23:59:59 with fraction 9999, comes to 863999999, one below
    // fractionsPerDay.
    dt.fraction = uint32_t((int64_t(hour) * 3600 + minute * 60 + second) * DateTime::fractionsPerSecond
                           + fraction);
    return dt;
}

void decodeDate(const DateTime& dt, int& year, int& month, int& day)
{
    civilFromDays(dt.day - daysFrom1970To1899, year, month, day);
}

// A fraction of a day or more wraps around to the time of day; nothing is carried into the date.
void decodeTime(const DateTime& dt, int& hour, int& minute, int& second, int& fraction)
{
    const uint32_t f = dt.fraction % DateTime::fractionsPerDay;
    uint32_t seconds = f / DateTime::fractionsPerSecond;
    fraction = int(f % DateTime::fractionsPerSecond);
    hour = int(seconds / 3600);
    seconds %= 3600;
    minute = int(seconds / 60);
    second = int(seconds % 60);
}

// Before day 0 the fraction still counts forward from midnight, so the time
// is added away from zero: -1.25 is 29/12/1899 06:00.
double dateTimeToSerial(const DateTime& dt)
{
    const double f = double(dt.fraction) / double(DateTime::fractionsPerDay);
    return dt.day >= 0 ? double(dt.day) + f : double(dt.day) - f;
}

DateTime serialToDateTime(double serial)
{
    // The day of slack at each end admits boundary dates with a time, such as 2958465.75, and
    // still bounds the value before the cast to int64_t. The day itself is tested again after
    // rounding.
    if (!std::isfinite(serial) || serial < double(firstDay) - 1 || serial > double(lastDay) + 1)
        throw Error(notADateTimeMessage(numberText(serial)));
    const double whole = std::trunc(serial);
    int64_t day = int64_t(whole);
    int64_t fraction = std::llround(std::fabs(serial - whole) * double(DateTime::fractionsPerDay));
    // Rounding can reach a full day: 1.99999999999 gives 864000000 units, which become day 2 with
    // fraction 0. Without the carry the fraction would leave its range.
    if (fraction >= int64_t(DateTime::fractionsPerDay)) {
        fraction -= DateTime::fractionsPerDay;
        day += serial < 0 ? -1 : 1;
    }
    if (day < firstDay || day > lastDay)
        throw Error(notADateTimeMessage(numberText(serial)));
    return DateTime{day, uint32_t(fraction)};
}

DateTime now()
{
    // Date and time come from a single reading of the local clock, so midnight cannot fall between
    // them and pair the old date with the new time.
    const QDateTime current = QDateTime::currentDateTime();
    const QDate date = current.date();
    DateTime dt = dateTimeFromYmd(date.year(), date.month(), date.day());
    dt.fraction = uint32_t(int64_t(current.time().msecsSinceStartOfDay()) * 10);
    return dt;
}

// ---------------------------------------------------------------------------
// Numbers to text

namespace {

QString withoutTrailingZeros(QString digits)
{
    qsizetype n = digits.size();
    // One digit is kept in any case, because numberText reads digits.at(0).
    while (n > 1 && digits.at(n - 1) == QLatin1Char('0'))
        --n;
    digits.truncate(n);
    return digits;
}

}  // namespace

QString numberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (value == 0)
        return QStringLiteral("0");

    // d.dddddddddddddde[+-]x: fifteen significant digits, correctly rounded,
    // written without the C locale's say over the decimal point.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value),
                                   std::chars_format::scientific, 14);
    const std::string_view sci(buf, size_t(res.ptr - buf));
    const size_t e = sci.find('e');
    // to_chars writes no terminating null, so the exponent is copied into a std::string before
    // atoi reads it.
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    QString digits = QString::fromLatin1(sci.data(), 1)
                     + QString::fromLatin1(sci.data() + 2, qsizetype(e) - 2);
    digits = withoutTrailingZeros(digits);

    const QChar point = formatSettings().decimalSeparator;
    QString text = value < 0 ? QStringLiteral("-") : QString();
    // The exponent is taken after rounding to fifteen digits: 999999999999999.9 has already become
    // 1 with exponent 15 here and is written "1E15".
    if (exponent < -4 || exponent >= 15) {
        text += digits.at(0);
        if (digits.size() > 1)
            text += point + digits.mid(1);
        text += QLatin1Char('E');
        if (exponent < 0)
            text += QLatin1Char('-');
        text += QString::number(std::abs(exponent));
    } else if (exponent >= 0) {
        // 1200 has digits "12" and exponent 3, so two zeros fill up its four integer places;
        // 1234.5 has digits "12345" and is split after the fourth.
        const qsizetype intDigits = exponent + 1;
        if (digits.size() <= intDigits) {
            text += digits + QString(intDigits - digits.size(), QLatin1Char('0'));
        } else {
            text += digits.left(intDigits) + point + digits.mid(intDigits);
        }
    } else {
        // 0.00015 has digits "15" and exponent -4, so three zeros go between the point and the
        // digits.
        text += QLatin1Char('0') + QString(point) + QString(-exponent - 1, QLatin1Char('0')) + digits;
    }
    return text;
}

QString scaledText(int64_t value, int decimals)
{
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude does not
    // fit in an int64_t.
    const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    QString digits = QString::number(magnitude);
    if (decimals > 0) {
        // Padding leaves at least one digit before the point: 5 with two decimals becomes "005"
        // and then "0.05".
        if (digits.size() <= decimals)
            digits = QString(decimals + 1 - digits.size(), QLatin1Char('0')) + digits;
        const qsizetype intDigits = digits.size() - decimals;
        QString fraction = digits.mid(intDigits);
        while (!fraction.isEmpty() && fraction.endsWith(QLatin1Char('0')))
            fraction.chop(1);
        digits.truncate(intDigits);
        if (!fraction.isEmpty())
            digits += formatSettings().decimalSeparator + fraction;
    } else if (decimals < 0 && magnitude != 0) {
        // Negative decimals append zeros, so 12 at -2 gives "1200"; zero is excluded to stay "0".
        digits += QString(-decimals, QLatin1Char('0'));
    }
    return negative ? QLatin1Char('-') + digits : digits;
}

QString currencyText(int64_t scaled)
{
    return scaledText(scaled, 4);
}

// ---------------------------------------------------------------------------
// Text to numbers

namespace {

// Only the space and the tab count, so a line break or a no-break space beside a number makes the
// readers refuse it.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QStringView trimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Limited to ASCII digits, because callers narrow the character to char or subtract '0' from it;
// QChar::isDigit would also accept the digits of other scripts.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A decimal number as written: sign, the mantissa's digits without the point,
// how many of them stand before the point, and the exponent.
struct DecimalText {
    bool negative = false;
    std::string digits;
    int64_t intDigits = 0;
    int64_t exponent = 0;
    bool hasExponent = false;
};

// Beyond this the exponent can only mean zero or overflow; capping it keeps
// the arithmetic on it in range.
constexpr int64_t exponentCap = 1'000'000'000'000;

// Text left over after the number makes it refuse the whole. "-12.5e3" gives digits "125",
// intDigits 2 and exponent 3. Digits may be absent on one side of the point, so ".5" and "5." are
// read but "." is not.
std::optional<DecimalText> parseDecimal(const QString& text)
{
    const QStringView s = trimBlanks(text);
    const QChar point = formatSettings().decimalSeparator;
    DecimalText d;
    qsizetype i = 0;
    if (i < s.size() && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
        d.negative = s.at(i++) == QLatin1Char('-');
    while (i < s.size() && isDigit(s.at(i)))
        d.digits += char(s.at(i++).unicode());
    d.intDigits = int64_t(d.digits.size());
    if (i < s.size() && s.at(i) == point) {
        ++i;
        while (i < s.size() && isDigit(s.at(i)))
            d.digits += char(s.at(i++).unicode());
    }
    if (d.digits.empty())
        return std::nullopt;
    if (i < s.size() && (s.at(i) == QLatin1Char('E') || s.at(i) == QLatin1Char('e'))) {
        ++i;
        d.hasExponent = true;
        bool negativeExponent = false;
        if (i < s.size() && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
            negativeExponent = s.at(i++) == QLatin1Char('-');
        if (i >= s.size() || !isDigit(s.at(i)))
            return std::nullopt;
        while (i < s.size() && isDigit(s.at(i))) {
            d.exponent = std::min(exponentCap, d.exponent * 10 + (s.at(i++).unicode() - '0'));
        }
        if (negativeExponent)
            d.exponent = -d.exponent;
    }
    if (i != s.size())
        return std::nullopt;
    return d;
}

// The integer nearest to number * 10^decimals, halfway cases to the even one,
// computed on the decimal digits so that no binary rounding creeps in.
std::optional<int64_t> scaleDecimal(const DecimalText& d, int decimals)
{
    std::string_view digits = d.digits;
    int64_t pointPos = d.intDigits + d.exponent;
    // Dropping a leading zero moves the point with it: "0.05" arrives as "005" with the point
    // after one digit and becomes "5" with pointPos -1.
    while (!digits.empty() && digits.front() == '0') {
        digits.remove_prefix(1);
        --pointPos;
    }
    if (digits.empty())
        return 0;
    const int64_t kept = pointPos + decimals;  // digits left of the new point
    if (kept > 19)
        return std::nullopt;  // at least 10^19
    if (kept < 0)
        return 0;  // less than a tenth of the last unit

    // At most 19 digits are gathered, which fit in uint64_t. Places past the written digits count
    // as 0, so "12" at two decimals gives 1200.
    uint64_t magnitude = 0;
    for (int64_t k = 0; k < kept; ++k)
        magnitude = magnitude * 10 + uint64_t(size_t(k) < digits.size() ? digits[size_t(k)] - '0' : 0);
    if (size_t(kept) < digits.size()) {
        const char first = digits[size_t(kept)];
        const bool restNonZero =
            digits.substr(size_t(kept) + 1).find_first_not_of('0') != std::string_view::npos;
        // At two decimals 12.345 leaves a lone 5 after 1234, which is even and stays; 12.355 goes
        // from 1235 to 1236. A nonzero digit behind the 5 rounds up regardless, so 12.3451 gives
        // 1235.
        if (first > '5' || (first == '5' && (restNonZero || magnitude % 2 == 1)))
            ++magnitude;
    }
    // The negative side reaches one further, since int64_t holds -2^63 but not 2^63.
    const uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max()) + (d.negative ? 1 : 0);
    if (magnitude > limit)
        return std::nullopt;
    return d.negative ? int64_t(uint64_t(0) - magnitude) : int64_t(magnitude);
}

// The magnitude is built unsigned against a limit chosen by the sign, so textToInt takes
// "-2147483648" and refuses "2147483648". The limit must be at least 9 on both sides, because each
// digit is subtracted from it.
std::optional<int64_t> parseInteger(const QString& text, int64_t min, int64_t max)
{
    const QStringView s = trimBlanks(text);
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
        negative = s.at(i++) == QLatin1Char('-');
    if (i >= s.size())
        return std::nullopt;
    const uint64_t limit = negative ? uint64_t(0) - uint64_t(min) : uint64_t(max);
    uint64_t magnitude = 0;
    for (; i < s.size(); ++i) {
        if (!isDigit(s.at(i)))
            return std::nullopt;
        const unsigned digit = s.at(i).unicode() - '0';
        // Equivalent to asking whether magnitude * 10 + digit exceeds the limit, but asked before
        // multiplying so that nothing wraps.
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    return negative ? int64_t(uint64_t(0) - magnitude) : int64_t(magnitude);
}

locale_t cLocale()
{
    // Created on the first call and kept until the program ends, so repeated conversions share one
    // locale object.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return c;
}

}  // namespace

std::optional<int32_t> textToInt(const QString& text)
{
    const auto v = parseInteger(text, std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max());
    if (!v)
        return std::nullopt;
    return int32_t(*v);
}

std::optional<int64_t> textToInt64(const QString& text)
{
    return parseInteger(text, std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<int64_t>::max());
}

std::optional<double> textToFloat(const QString& text)
{
    const auto d = parseDecimal(text);
    if (!d)
        return std::nullopt;
    // The grammar is checked; strtod in the C locale does the rounding.
    std::string c = d->negative ? "-" : "";
    // The number is put together again with "." whatever separator is installed, because the C
    // locale expects that one.
    c += d->digits.substr(0, size_t(d->intDigits));
    c += '.';
    c += d->digits.substr(size_t(d->intDigits));
    c += 'e' + std::to_string(d->exponent);
    const double value = strtod_l(c.c_str(), nullptr, cLocale());
    // A number too large for a double comes back as infinity and is refused; one too small becomes
    // zero and is accepted.
    if (std::isinf(value))
        return std::nullopt;
    return value;
}

std::optional<int64_t> textToCurrency(const QString& text)
{
    return textToScaled(text, 4);
}

std::optional<int64_t> textToScaled(const QString& text, int decimals)
{
    const auto d = parseDecimal(text);
    if (!d)
        return std::nullopt;
    return scaleDecimal(*d, decimals);
}

std::optional<int64_t> floatToScaled(double value, int decimals)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // The shortest text that reads back as this double is the decimal the
    // operator sees; rounding that (not the binary neighbour) keeps 2.675
    // at two decimals from turning into 2.67.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    const QString text = QString::fromLatin1(buf, res.ptr - buf);
    DecimalText d;
    qsizetype i = 0;
    if (text.at(0) == QLatin1Char('-')) {
        d.negative = true;
        ++i;
    }
    bool inFraction = false;
    // to_chars may choose the exponent form: 1e20 is written "1e+20" and gives digits "1",
    // intDigits 1 and exponent 20.
    for (; i < text.size() && text.at(i) != QLatin1Char('e'); ++i) {
        if (text.at(i) == QLatin1Char('.')) {
            inFraction = true;
            continue;
        }
        d.digits += char(text.at(i).unicode());
        if (!inFraction)
            ++d.intDigits;
    }
    if (i < text.size())
        d.exponent = text.mid(i + 1).toLongLong();
    return scaleDecimal(d, decimals);
}

// ---------------------------------------------------------------------------
// Dates and times to text

QString dateText(const DateTime& dt)
{
    int year, month, day;
    decodeDate(dt, year, month, day);
    const QChar sep = formatSettings().dateSeparator;
    // One arg(sep) fills both %2 places. Year 7 is written "0007", and those four digits keep
    // scanDate from treating it as a short year.
    return QStringLiteral("%1%2%3%2%4")
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(sep)
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(year, 4, 10, QLatin1Char('0'));
}

// The part below a second is cut off, not rounded: 23:59:59.9999 is written 23:59:59.
QString timeText(const DateTime& dt)
{
    int hour, minute, second, fraction;
    decodeTime(dt, hour, minute, second, fraction);
    const QChar sep = formatSettings().timeSeparator;
    return QStringLiteral("%1%2%3%2%4")
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg(sep)
        .arg(minute, 2, 10, QLatin1Char('0'))
        .arg(second, 2, 10, QLatin1Char('0'));
}

QString dateTimeText(const DateTime& dt)
{
    // The test is on the exact fraction, so a moment within the first second after midnight still
    // gets " 00:00:00".
    if (dt.fraction == 0)
        return dateText(dt);
    return dateText(dt) + QLatin1Char(' ') + timeText(dt);
}

// ---------------------------------------------------------------------------
// Text to dates and times

namespace {

// A cursor over the text, shared by the date and time scans so that one continues where the other
// stopped. take, takeWord and number leave the position alone when they fail. It holds a
// reference, so the text must outlive it.
class Scanner {
public:
    explicit Scanner(const QString& text) : s_(text) {}

    bool atEnd() const { return pos_ >= s_.size(); }

    // True when at least one blank was skipped.
    bool skipBlanks()
    {
        const qsizetype start = pos_;
        while (pos_ < s_.size() && isBlank(s_.at(pos_)))
            ++pos_;
        return pos_ > start;
    }

    bool take(QChar c)
    {
        if (pos_ < s_.size() && s_.at(pos_) == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool takeWord(const QString& word)
    {
        // An empty word is refused because it would match anywhere; an empty AM marker would
        // otherwise turn every time into a morning one.
        if (word.isEmpty()
            || QStringView(s_).mid(pos_).startsWith(word, Qt::CaseInsensitive) == false)
            return false;
        pos_ += word.size();
        return true;
    }

    // A run of 1..maxDigits digits; a longer run is no number at all.
    std::optional<int> number(int maxDigits, int* count = nullptr)
    {
        qsizetype i = pos_;
        int value = 0;
        while (i < s_.size() && isDigit(s_.at(i))) {
            // Five digits where four are allowed fail as a whole instead of being split, and the
            // cap keeps the value well inside int.
            if (i - pos_ == maxDigits)
                return std::nullopt;
            value = value * 10 + (s_.at(i).unicode() - '0');
            ++i;
        }
        if (i == pos_)
            return std::nullopt;
        if (count)
            *count = int(i - pos_);
        pos_ = i;
        return value;
    }

private:
    const QString& s_;
    qsizetype pos_ = 0;
};

// A one- or two-digit year falls in the hundred years that begin `window`
// years before the current one.
int windowedYear(int shortYear)
{
    const int start = QDate::currentDate().year() - formatSettings().twoDigitYearCenturyWindow;
    // With a start of 1975, the short year 75 gives 1975, while 74 first gives 1974, lies before
    // the start and becomes 2074.
    int year = start - start % 100 + shortYear;
    if (year < start)
        year += 100;
    return year;
}

std::optional<DateTime> scanDate(Scanner& sc)
{
    const QChar sep = formatSettings().dateSeparator;
    const auto day = sc.number(2);
    if (!day || !sc.take(sep))
        return std::nullopt;
    const auto month = sc.number(2);
    if (!month)
        return std::nullopt;
    int year = QDate::currentDate().year();
    // A second separator commits the text to a year: "5/3" takes the current one, but "5/3/" is
    // refused.
    if (sc.take(sep)) {
        int digits = 0;
        const auto written = sc.number(4, &digits);
        if (!written)
            return std::nullopt;
        year = digits <= 2 ? windowedYear(*written) : *written;
    }
    // Checked before encoding, so an impossible date ends in std::nullopt and not in the Error
    // that dateTimeFromYmd throws.
    if (!isValidDate(year, *month, *day))
        return std::nullopt;
    return dateTimeFromYmd(year, *month, *day);
}

std::optional<DateTime> scanTime(Scanner& sc)
{
    const FormatSettings& fs = formatSettings();
    const auto hour = sc.number(2);
    if (!hour || !sc.take(fs.timeSeparator))
        return std::nullopt;
    const auto minute = sc.number(2);
    if (!minute)
        return std::nullopt;
    int second = 0;
    int fraction = 0;
    if (sc.take(fs.timeSeparator)) {
        const auto s = sc.number(2);
        if (!s)
            return std::nullopt;
        second = *s;
        if (sc.take(fs.decimalSeparator)) {
            int digits = 0;
            const auto f = sc.number(4, &digits);
            if (!f)
                return std::nullopt;
            fraction = *f;
            // The digits are decimal places, so they are filled up to four: ".5" is 5000 units and
            // ".25" is 2500.
            for (; digits < 4; ++digits)
                fraction *= 10;
        }
    }
    int h = *hour;
    sc.skipBlanks();
    const bool am = sc.takeWord(fs.timeAMString);
    const bool pm = !am && sc.takeWord(fs.timePMString);
    if (am || pm) {
        if (h > 12)
            return std::nullopt;
        // h % 12 sends 12 to 0 first, so 12:30 AM is 00:30 and 12:30 PM is 12:30.
        h = h % 12 + (pm ? 12 : 0);
    }
    if (!isValidTime(h, *minute, second, fraction))
        return std::nullopt;
    // The time is placed on day 0, so textToDateTime can take over the fraction alone.
    return dateTimeFromYmd(1899, 12, 30, h, *minute, second, fraction);
}

}  // namespace

std::optional<DateTime> textToDate(const QString& text)
{
    Scanner sc(text);
    sc.skipBlanks();
    const auto date = scanDate(sc);
    sc.skipBlanks();
    // The end is checked here and not in scanDate, because textToDateTime lets a time follow the
    // date.
    if (!date || !sc.atEnd())
        return std::nullopt;
    return date;
}

std::optional<DateTime> textToTime(const QString& text)
{
    Scanner sc(text);
    sc.skipBlanks();
    const auto time = scanTime(sc);
    sc.skipBlanks();
    if (!time || !sc.atEnd())
        return std::nullopt;
    return time;
}

std::optional<DateTime> textToDateTime(const QString& text)
{
    Scanner sc(text);
    sc.skipBlanks();
    auto date = scanDate(sc);
    if (!date)
        return std::nullopt;
    const bool blank = sc.skipBlanks();
    if (sc.atEnd())
        return date;
    // Something directly after the date, without a blank between, is refused even if it would read
    // as a time.
    if (!blank)
        return std::nullopt;
    const auto time = scanTime(sc);
    sc.skipBlanks();
    if (!time || !sc.atEnd())
        return std::nullopt;
    date->fraction = time->fraction;
    return date;
}

// ---------------------------------------------------------------------------
// Messages

QString notAnIntegerMessage(const QString& text)
{
    // The quoted text is shortened first, here and in the four messages below, so a long paste
    // cannot swamp the message.
    return QStringLiteral("'%1' is not a valid integer value").arg(typedTextForMessage(text));
}

QString notAFloatMessage(const QString& text)
{
    return QStringLiteral("'%1' is not a valid floating point value").arg(typedTextForMessage(text));
}

QString notADateMessage(const QString& text)
{
    return QStringLiteral("'%1' is not a valid date").arg(typedTextForMessage(text));
}

QString notATimeMessage(const QString& text)
{
    return QStringLiteral("'%1' is not a valid time").arg(typedTextForMessage(text));
}

QString notADateTimeMessage(const QString& text)
{
    return QStringLiteral("'%1' is not a valid date and time").arg(typedTextForMessage(text));
}

}  // namespace quarvo
