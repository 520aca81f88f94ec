#pragma once
// Numeric punctuation with a chosen decimal point and no digit grouping: a
// stream imbued with it writes numbers in the user's number style whatever
// the process locale is. The tests hold the log's own number writer to what
// such a stream writes.

#include <locale>
#include <string>

class punct_facet : public std::numpunct<char> {
public:
    explicit punct_facet(char decimalPoint) : m_decimalPoint(decimalPoint) {}

protected:
    char do_decimal_point() const override { return m_decimalPoint; }
    std::string do_grouping() const override { return std::string(); }

private:
    char m_decimalPoint;
};
