// The application title: the product name shortened by whole words.
#pragma once

#include <QString>

inline constexpr char kProductName[] = "Ombrelle";

// Removes the last word once, then keeps removing words while the result is
// longer than 40 characters. A name without a blank is its own title.
QString ApplicationTitleFrom(const QString& productName);
