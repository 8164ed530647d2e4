// The value kinds of the copy tab as text conversions: what each kind makes
// of a transfer text, and the number text of a four-decimal amount.

#include "common/error.h"
#include "common/formats.h"
#include "ops/valuekinds.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <limits>

using namespace quarvo;

namespace {

// Every test runs under the Brazilian locale, because the Data rows expect "31/12/2020" to be a
// date and "31-12-2020" to be refused. AjustaFormatos runs after each change of the default
// locale, in SetUp and TearDown alike.
class ValueKinds : public ::testing::Test {
protected:
    void SetUp() override {
        // A default-constructed QLocale is a copy of the current default, so it must be taken
        // before setDefault replaces that.
        saved_ = QLocale();
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        AjustaFormatos();
    }
    // Runs even when a fatal assertion ended the test early, so the Brazilian default does not
    // leak into later tests.
    void TearDown() override {
        QLocale::setDefault(saved_);
        AjustaFormatos();
    }

private:
    QLocale saved_;
};

struct TargetCase {
    ValueKind kind;
    const char* text;
    TargetValue expected;  // ignored when `error` is set
    // Empty means the conversion must succeed; otherwise it is the complete message the thrown
    // Error must carry.
    QString error;
};

// Each text names the alternative held as well as its value, so comparing two descriptions also
// catches a right value of the wrong type.
QString describe(const TargetValue& v) {
    struct {
        QString operator()(std::monostate) const { return "nothing"; }
        QString operator()(int32_t x) const { return QString("int %1").arg(x); }
        QString operator()(Amount x) const { return QString("amount %1").arg(x.scaled); }
        // Seventeen significant digits tell any two different finite doubles apart, so the
        // comparison stays exact.
        QString operator()(double x) const { return QString("double %1").arg(x, 0, 'g', 17); }
        QString operator()(const DateTime& x) const { return QString("date %1 %2").arg(x.day).arg(x.fraction); }
        // The quotes make outer blanks visible in a failure; a null and an empty string read the
        // same.
        QString operator()(const QString& x) const { return "text \"" + x + "\""; }
        // Without this overload a bool would be promoted and described as "int 1" or "int 0".
        QString operator()(bool x) const { return x ? "true" : "false"; }
    } d;
    return std::visit(d, v);
}

TEST_F(ValueKinds, WhatEachKindMakesOfATransferText) {
    const QString outOfRange = "'%1' está fora do intervalo de um valor Real (±922337203685477.5807)";
    // Halfway rows in ten-thousandths: "0.00005" is 0.5 and goes to 0, "0.00015" is 1.5 and goes
    // to 2, "-0.00025" is -2.5 and goes to -2.
    const TargetCase cases[] = {
        {ValueKind::Integer, "12", int32_t(12), {}},
        {ValueKind::Integer, "-2147483648", std::numeric_limits<int32_t>::min(), {}},
        {ValueKind::Integer, "12.5", {}, notAnIntegerMessage("12.5")},
        {ValueKind::Integer, "2147483648", {}, notAnIntegerMessage("2147483648")},
        {ValueKind::Integer, "", {}, notAnIntegerMessage("")},
        // Real: four decimals, halfway cases to the even neighbour.
        {ValueKind::Real, "12.5", Amount{125000}, {}},
        {ValueKind::Real, "1.23456", Amount{12346}, {}},
        {ValueKind::Real, "0.00005", Amount{0}, {}},
        {ValueKind::Real, "0.00015", Amount{2}, {}},
        {ValueKind::Real, "-0.00025", Amount{-2}, {}},
        {ValueKind::Real, "1E3", Amount{10000000}, {}},
        {ValueKind::Real, "922337203685477.5807", Amount{std::numeric_limits<int64_t>::max()}, {}},
        {ValueKind::Real, "922337203685477.5808", {}, outOfRange.arg("922337203685477.5808")},
        {ValueKind::Real, "-1E15", {}, outOfRange.arg("-1E15")},
        {ValueKind::Real, "1,5", {}, notAFloatMessage("1,5")},
        {ValueKind::Real, "1,000.5", {}, notAFloatMessage("1,000.5")},
        {ValueKind::Float, "1.5", 1.5, {}},
        {ValueKind::Float, "-2E-3", -0.002, {}},
        {ValueKind::Float, "1,5", {}, notAFloatMessage("1,5")},
        // Data: day, month, year with the regional separator, at midnight.
        {ValueKind::Data, "31/12/2020", dateTimeFromYmd(2020, 12, 31), {}},
        {ValueKind::Data, "31-12-2020", {}, notADateMessage("31-12-2020")},
        {ValueKind::Data, "30/02/2020", {}, notADateMessage("30/02/2020")},
        {ValueKind::String, " a'b ", QString(" a'b "), {}},
        {ValueKind::String, "", QString(), {}},
        // Boolean: only TRUE and FALSE, after capitalising a to z.
        {ValueKind::Boolean, "true", true, {}},
        {ValueKind::Boolean, "True", true, {}},
        {ValueKind::Boolean, "TRUE", true, {}},
        {ValueKind::Boolean, "fAlSe", false, {}},
        {ValueKind::Boolean, "T", std::monostate{}, {}},
        {ValueKind::Boolean, "1", std::monostate{}, {}},
        {ValueKind::Boolean, " TRUE", std::monostate{}, {}},
        {ValueKind::Boolean, "", std::monostate{}, {}},
        {ValueKind::Boolean, "fal\u017Fe", std::monostate{}, {}},  // long s: no capital S here
    };
    for (const TargetCase& c : cases) {
        const QString what = QString("kind %1, text \"%2\"").arg(int(c.kind)).arg(c.text);
        if (!c.error.isEmpty()) {
            try {
                const TargetValue v = targetValue(c.kind, QString::fromUtf8(c.text));
                // Reached only when nothing was thrown; the failure is not fatal, so the remaining
                // rows still run.
                ADD_FAILURE() << what.toStdString() << " gave " << describe(v).toStdString();
            } catch (const Error& e) {
                EXPECT_EQ(e.message(), c.error) << what.toStdString();
            }
            continue;
        }
        TargetValue v;
        // Fatal, unlike the other checks: after a throw v would hold no result to compare.
        ASSERT_NO_THROW(v = targetValue(c.kind, QString::fromUtf8(c.text))) << what.toStdString();
        EXPECT_EQ(describe(v), describe(c.expected)) << what.toStdString();
    }
}

// An amount keeps at most 15 significant digits in its text, the cut rounded
// half to even; no trailing zeros.
TEST_F(ValueKinds, AmountText) {
    // The cut falls after 15 digits, wherever the decimal point is: 1234567890123455 stands for
    // 123456789012.3455, a tie that goes up to the even .346, while .3445 goes down to .344. In
    // the last row 99999999999999.9950 carries through all its nines and gains a digit.
    const struct {
        int64_t scaled;
        const char* text;
    } cases[] = {
        {0, "0"},
        {125000, "12.5"},
        {1, "0.0001"},
        {-15000, "-1.5"},
        {100000000000000000, "10000000000000"},
        {123456789012345678, "12345678901234.6"},
        {1234567890123455, "123456789012.346"},
        {1234567890123445, "123456789012.344"},
        {std::numeric_limits<int64_t>::max(), "922337203685478"},
        {std::numeric_limits<int64_t>::min(), "-922337203685478"},
        {999999999999999950, "100000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(amountText(c.scaled), c.text) << c.scaled;
}

}  // namespace
