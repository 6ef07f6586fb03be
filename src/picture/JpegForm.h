// The form of a picture's JPEG when it is left to the picture (the batch's
// --subsampling auto and --progressive auto): what the picture is decides
// between 4:2:0 and 4:4:4 chroma and between one sequential scan and
// progressive scans. bench/JpegFormBench.cpp measures the rule's figures.
#pragma once

#include "picture/Picture.h"

#include <QtGlobal>

// What the rule looks at, in one pass over the picture's rows.
struct PictureTraits {
    qint64 pixels = 0;
    // Of the pairs of neighbouring pixels (left and right, above and below):
    double equalPairs = 0;    // the share that are the very same colour
    double chromaChange = 0;  // the mean change of chroma (|Cb| + |Cr|, 0 to 510)
    double lumaChange = 0;    // the mean change of luma (0 to 255)
};
PictureTraits MeasurePictureTraits(const Picture& picture);

struct JpegForm {
    bool fullChroma = false;  // 4:4:4
    bool progressive = false;
};

// 4:4:4 where 4:2:0 would smear colour that is all the picture is (small
// pictures, and pictures drawn in flat colours whose changes are much of
// colour); progressive for pictures of some size with detail in their
// brightness, where its scans are smaller.
JpegForm ChooseJpegForm(const PictureTraits& traits);
JpegForm ChooseJpegForm(const Picture& picture);
