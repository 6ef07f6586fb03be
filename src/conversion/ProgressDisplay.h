// The progress display of a conversion: a value from 0 to 100 and a line of
// text (the window's ProgressBar1). The run and the converter's wait write it.
#pragma once

#include <QString>

class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;

    virtual int value() const = 0;
    // Values outside 0 to 100 are the caller's to keep out.
    virtual void setValue(int value) = 0;
    virtual QString caption() const = 0;
    virtual void setCaption(const QString& caption) = 0;
};
