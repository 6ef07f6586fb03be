// Replays every public test GIF (testdata/gif, taken from other decoders' test
// suites) through the loader. Each row holds the expected outcome: the picture's
// size, or a failure. The table was drawn up from the files' block structure
// (the logical screen's size, or the first frame's when the screen has a zero
// side) and from whether a plain giflib first-frame decode succeeds, as noted in
// testdata/gif/PEER-RESULTS.tsv; it was not taken from this loader's output.
// Where Qt's GIF reader also reads a file, the two must agree pixel for pixel.
#include "main/PictureImage.h"
#include "picture/PictureDecoder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageReader>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

namespace {

// Each file's expected picture size; kFails: the load must fail.
const std::optional<QSize> kFails;

const std::map<std::string, std::optional<QSize>> kExpected = {
    {"giflib/fire.gif", QSize(30, 60)},
    {"giflib/gifgrid.gif", QSize(100, 100)},
    {"giflib/porsche.gif", QSize(320, 200)},
    {"giflib/solid2.gif", QSize(640, 400)},
    {"giflib/treescap-interlaced.gif", QSize(40, 40)},
    {"giflib/treescap.gif", QSize(40, 40)},
    {"giflib/wedge.gif", QSize(640, 350)},
    {"giflib/welcome2.gif", QSize(290, 48)},
    {"giflib/x-trans.gif", QSize(100, 100)},
    {"image-rs-gif/benches/note.gif", QSize(1080, 2160)},
    {"image-rs-gif/benches/test.gif", QSize(1280, 1067)},
    {"image-rs-gif/crashtest/issue-117-out-of-range.gif", kFails},
    {"image-rs-gif/crashtest/issue-96-small-codesize-2.gif", kFails},
    {"image-rs-gif/crashtest/issue-96-small-codesize.gif", kFails},
    {"image-rs-gif/regression/issue-208-block-type-beta.gif", QSize(8, 8)},
    {"image-rs-gif/regression/issue-208-block-type.gif", QSize(8, 8)},
    {"image-rs-gif/regression/issue-209-extension-block-type.gif", QSize(1, 1)},
    {"image-rs-gif/samples/2x2.gif", QSize(2, 2)},
    {"image-rs-gif/samples/alpha_gif_a.gif", QSize(256, 256)},
    {"image-rs-gif/samples/anim-gr.gif", QSize(100, 50)},
    {"image-rs-gif/samples/beacon.gif", QSize(6, 6)},
    {"image-rs-gif/samples/beacon_icc.gif", QSize(6, 6)},
    {"image-rs-gif/samples/beacon_xmp.gif", QSize(6, 6)},
    {"image-rs-gif/samples/interlaced.gif", QSize(540, 330)},
    {"image-rs-gif/samples/moon_impact.gif", QSize(116, 100)},
    {"image-rs-gif/samples/sample_big.gif", QSize(1000, 175)},
    {"image-rs-gif/samples/set_hsts.gif", QSize(1, 1)},
    {"image-rs-gif/stall/issue-101-infinite-empty-loop.gif", kFails},
    {"image-rs-image/any-disposal.gif", QSize(32, 32)},
    {"image-rs-image/border_touching_layers.gif", QSize(100, 100)},
    {"image-rs-image/interlaced.gif", QSize(32, 32)},
    {"image-rs-image/issue_1455_oversized.gif", QSize(10, 10)},
    {"image-rs-image/issue_1455_undersized.gif", QSize(100, 100)},
    {"image-rs-image/large-gif-anim-combine.gif", QSize(1000, 1000)},
    {"image-rs-image/large-gif-anim-full-frame-replace.gif", QSize(1000, 1000)},
    {"image-rs-image/mixed-disposal.gif", QSize(32, 32)},
    {"image-rs-image/oob.gif", QSize(32, 32)},
    {"image-rs-image/zero-loop-count.gif", kFails},
    {"libgd/bug00005_0.gif", kFails},
    {"libgd/bug00005_1.gif", kFails},
    {"libgd/bug00005_2.gif", kFails},
    {"libgd/bug00005_3.gif", kFails},
    {"libgd/bug000498.gif", QSize(1200, 755)},
    {"libgd/bug00060.gif", QSize(355, 257)},
    {"libgd/bug00066.gif", QSize(154, 317)},
    {"libgd/gif-conformance/edge-cases/comment_ext.gif", QSize(4, 4)},
    {"libgd/gif-conformance/edge-cases/gif87a.gif", QSize(4, 4)},
    {"libgd/gif-conformance/edge-cases/large_palette_small_image.gif", QSize(4, 4)},
    {"libgd/gif-conformance/edge-cases/plain_text_ext.gif", QSize(64, 16)},
    {"libgd/gif-conformance/invalid/bad_lzw_code.gif", kFails},
    {"libgd/gif-conformance/invalid/bad_magic.gif", QSize(4, 4)},
    {"libgd/gif-conformance/invalid/empty.gif", kFails},
    {"libgd/gif-conformance/invalid/no_trailer.gif", QSize(4, 4)},
    {"libgd/gif-conformance/invalid/truncated_header.gif", kFails},
    {"libgd/gif-conformance/invalid/truncated_lzw.gif", kFails},
    {"libgd/gif-conformance/invalid/zero_dimensions.gif", kFails},
    {"libgd/gif-conformance/valid/1x1.gif", QSize(1, 1)},
    {"libgd/gif-conformance/valid/2color.gif", QSize(4, 4)},
    {"libgd/gif-conformance/valid/anim_10frame.gif", QSize(8, 8)},
    {"libgd/gif-conformance/valid/anim_2frame.gif", QSize(8, 8)},
    {"libgd/gif-conformance/valid/anim_3frame_rgb.gif", QSize(8, 8)},
    {"libgd/gif-conformance/valid/delay_0.gif", QSize(4, 4)},
    {"libgd/gif-conformance/valid/delay_10ms.gif", QSize(4, 4)},
    {"libgd/gif-conformance/valid/delay_1s.gif", QSize(4, 4)},
    {"libgd/gif-conformance/valid/dispose_background.gif", QSize(8, 8)},
    {"libgd/gif-conformance/valid/dispose_none.gif", QSize(8, 8)},
    {"libgd/gif-conformance/valid/dispose_previous.gif", QSize(8, 8)},
    {"libgd/gif-conformance/valid/dispose_not_given.gif", QSize(8, 8)},
    {"libgd/gif-conformance/valid/global_ct_only.gif", QSize(4, 4)},
    {"libgd/gif-conformance/valid/local_ct.gif", QSize(4, 4)},
    {"libgd/gif-conformance/valid/loop_3.gif", QSize(4, 4)},
    {"libgd/gif-conformance/valid/loop_infinite.gif", QSize(4, 4)},
    {"libgd/gif-conformance/valid/loop_once.gif", QSize(4, 4)},
    {"libgd/gif-conformance/valid/mixed_ct.gif", QSize(4, 4)},
    {"libgd/gif-conformance/valid/no_loop_ext.gif", QSize(4, 4)},
    {"libgd/gif-conformance/valid/overlapping_frames.gif", QSize(16, 16)},
    {"libgd/gif-conformance/valid/small_frame_big_canvas.gif", QSize(16, 16)},
    {"libgd/gif-conformance/valid/static_256colors.gif", QSize(16, 16)},
    {"libgd/gif-conformance/valid/static_4x4_red.gif", QSize(4, 4)},
    {"libgd/gif-conformance/valid/static_8x8_palette.gif", QSize(8, 8)},
    {"libgd/gif-conformance/valid/static_interlaced.gif", QSize(8, 8)},
    {"libgd/gif-conformance/valid/transparent_bg.gif", QSize(8, 8)},
    {"libgd/gif-conformance/valid/transparent_frame.gif", QSize(8, 8)},
    {"libgd/gif-conformance/valid/variable_delay.gif", QSize(4, 4)},
    {"libgd/gif_nocolormaps.gif", QSize(1, 1)},
    {"libgd/ossfuzz5700.gif", kFails},
    {"libgd/php_bug_65070.gif", QSize(176, 104)},
    {"libgd/php_bug_75571.gif", kFails},
    {"libgd/unitialized_memory_read.gif", QSize(256, 256)},
    {"libnsgif/lzwof.gif", kFails},
    {"libnsgif/lzwoob.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000001,orig:id:000192,src:000000,op:havoc,rep:128,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000005,orig:id:000479,src:000000,op:havoc,rep:4.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000007,orig:id:000516,src:000037,op:havoc,rep:1.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000008,orig:id:000523,src:000037,op:havoc,rep:8.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000010,orig:id:000547,src:000080,op:havoc,rep:2.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000011,orig:id:000565,src:000080,op:havoc,rep:8.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000013,orig:id:000579,src:000080,op:havoc,rep:8.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000020,orig:id:001023,src:000935,op:arith8,pos:26,val:+22.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000023,orig:id:001366,src:001321,op:flip4,pos:10.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000024,orig:id:001424,src:001372,op:flip1,pos:10.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000028,orig:id:000452,src:000005,op:flip1,pos:0,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000029,orig:id:000453,src:000005,op:flip1,pos:10,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000031,orig:id:000456,src:000005,op:flip1,pos:42,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000032,orig:id:000458,src:000005,op:arith8,pos:25,val:+26,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000033,orig:id:000459,src:000005,op:arith8,pos:32,val:+35,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000034,orig:id:000461,src:000005,op:arith8,pos:33,val:+15,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000035,orig:id:000462,src:000005,op:arith16,pos:42,val:+6,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000036,orig:id:000463,src:000005,op:int8,pos:67,val:+0,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000040,orig:id:000471,src:000005,op:havoc,rep:4,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000041,orig:id:000472,src:000005,op:havoc,rep:16.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000042,orig:id:000474,src:000005,op:havoc,rep:2,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000043,orig:id:000477,src:000005,op:havoc,rep:16.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000045,orig:id:000483,src:000005,op:havoc,rep:4,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000047,orig:id:000485,src:000025,op:flip2,pos:26,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000059,orig:id:000518,src:000046,op:flip32,pos:81,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000070,orig:id:000536,src:000046,op:int32,pos:156,val:+256,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000071,orig:id:000537,src:000046,op:havoc,rep:32.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000083,orig:id:000557,src:000046,op:havoc,rep:8,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000085,orig:id:000559,src:000046,op:havoc,rep:16.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000086,orig:id:000561,src:000097,op:havoc,rep:32.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000097,orig:id:000592,src:000099,op:havoc,rep:4.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000098,orig:id:000595,src:000099,op:havoc,rep:8.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000100,orig:id:000600,src:000107,op:flip4,pos:27,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000108,orig:id:000614,src:000136,op:arith8,pos:140,val:-22.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000114,orig:id:000626,src:000185,op:flip1,pos:26,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000123,orig:id:000644,src:000185,op:havoc,rep:8.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000125,orig:id:000656,src:000185,op:havoc,rep:16.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000126,orig:id:000660,src:000460,op:arith8,pos:37,val:+33.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000127,orig:id:000661,src:000465,op:havoc,rep:2.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000128,orig:id:000662,src:000473,op:arith8,pos:13,val:-31,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000144,orig:id:000682,src:000594,op:havoc,rep:2.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000154,orig:id:000695,src:000631,op:havoc,rep:16.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000180,orig:id:000727,src:000709,op:flip1,pos:86.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000182,orig:id:000729,src:000711,op:havoc,rep:4.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000185,orig:id:000732,src:000713,op:havoc,rep:4.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000186,orig:id:000733,src:000713,op:havoc,rep:16.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000196,src:000043+000016,op:splice,rep:2.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000197,src:000043+000016,op:splice,rep:8.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000207,src:000190+000016,op:splice,rep:4.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000215,src:000131+000210,op:splice,rep:4.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000216,sync:gif_fuzz02,src:000202.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000218,sync:gif_fuzz03,src:000214.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000221,sync:gif_fuzz02,src:000201,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000238,src:000084+000207,op:splice,rep:4.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000243,src:000115+000225,op:splice,rep:4.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000248,src:000203+000246,op:splice,rep:16.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000249,src:000206,op:havoc,rep:4.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000252,sync:gif_fuzz03,src:000242.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000256,src:000002+000246,op:splice,rep:2.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000258,sync:gif_fuzz03,src:000250.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000260,src:000127+000249,op:splice,rep:8.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000261,src:000127+000249,op:splice,rep:32.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000268,src:000258,op:havoc,rep:8.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000270,src:000263,op:havoc,rep:16.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000271,src:000263,op:havoc,rep:8.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000273,sync:gif_fuzz01,src:000257.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000281,sync:gif_fuzz03,src:000273.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000290,sync:gif_fuzz03,src:000282.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000293,src:000123+000247,op:splice,rep:64.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000306,src:000294,op:havoc,rep:2.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000309,sync:gif_fuzz01,src:000286.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000312,src:000101+000289,op:splice,rep:8.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000313,src:000101+000289,op:splice,rep:8.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000317,src:000298,op:havoc,rep:2.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000319,sync:gif_fuzz03,src:000307.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000320,sync:gif_fuzz03,src:000308.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000322,sync:gif_fuzz03,src:000310,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000323,sync:gif_fuzz03,src:000311.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000325,src:000031+000320,op:splice,rep:2.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000332,src:000331+000250,op:splice,rep:8.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000353,src:000351,op:havoc,rep:2.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000355,src:000348,op:havoc,rep:4.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000356,src:000101+000345,op:splice,rep:2.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000357,sync:gif_fuzz03,src:000344.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000360,sync:gif_fuzz03,src:000347.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000368,sync:gif_fuzz03,src:000357.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000369,sync:gif_fuzz03,src:000352,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000372,sync:gif_fuzz03,src:000359.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000375,src:000374,op:havoc,rep:2.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000376,src:000374,op:havoc,rep:16.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000377,sync:gif_fuzz03,src:000364,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000390,src:000383,op:havoc,rep:8.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000391,src:000388,op:havoc,rep:4.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000392,sync:gif_fuzz03,src:000370,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000394,src:000390,op:havoc,rep:4.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000397,src:000353,op:ext_AO,pos:32,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000398,src:000359,op:flip2,pos:31.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000409,src:000403,op:havoc,rep:16,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000418,src:000414,op:havoc,rep:4.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000425,src:000419+000413,op:splice,rep:2.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000428,src:000420,op:havoc,rep:8.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000433,src:000430,op:havoc,rep:2,+cov.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000440,src:000083+000367,op:splice,rep:8.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000443,sync:gif_fuzz03,src:000431.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000449,src:000448,op:havoc,rep:4.gif", QSize(32, 32)},
    {"libnsgif/ns-afl-gif/id:000449,sync:gif_fuzz03,src:000442.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000450,sync:gif_fuzz03,src:000436.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000457,sync:gif_fuzz03,src:000443.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000462,src:000461,op:havoc,rep:4.gif", QSize(32, 32)},
    {"libnsgif/ns-afl-gif/id:000463,sync:gif_fuzz02,src:000475.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000466,sync:gif_fuzz03,src:000453.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000468,sync:gif_fuzz03,src:000455.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000469,src:000467,op:havoc,rep:2.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000483,sync:gif_fuzz02,src:000441.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000485,sync:gif_fuzz03,src:000472.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000487,src:000167+000469,op:splice,rep:2.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000489,sync:gif_fuzz02,src:000508.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000491,src:000167+000401,op:splice,rep:4.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000495,sync:gif_fuzz03,src:000481.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000496,sync:gif_fuzz02,src:000587.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000498,sync:gif_fuzz03,src:000487.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000499,sync:gif_fuzz03,src:000486.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000509,src:000044+000479,op:splice,rep:4.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000510,src:000127+000503,op:splice,rep:2.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000514,sync:gif_fuzz03,src:000502.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000518,src:000507,op:havoc,rep:8.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000519,sync:gif_fuzz03,src:000504.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000526,src:000482+000491,op:splice,rep:2.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000531,src:000509,op:havoc,rep:4.gif", kFails},
    {"libnsgif/ns-afl-gif/id:000532,src:000044+000341,op:splice,rep:8.gif", kFails},
    {"libnsgif/waves.gif", QSize(268, 86)},
    {"libvips/cogs.gif", QSize(85, 77)},
    {"libvips/cramps.gif", QSize(159, 203)},
    {"libvips/dispose-background.gif", QSize(192, 168)},
    {"libvips/dispose-previous.gif", QSize(100, 100)},
    {"libvips/invalid_multiframe.gif", QSize(10, 9)},
    {"libvips/truncated.gif", kFails},
    {"pillow/animated_hopper.gif", QSize(128, 128)},
    {"pillow/background_outside_palette.gif", QSize(1, 1)},
    {"pillow/chi.gif", QSize(320, 240)},
    {"pillow/comment_after_last_frame.gif", QSize(1, 1)},
    {"pillow/comment_after_only_frame.gif", QSize(1, 1)},
    {"pillow/decompression_bomb.gif", kFails},
    {"pillow/decompression_bomb_extents.gif", QSize(100, 100)},
    {"pillow/different_transparency.gif", QSize(100, 100)},
    {"pillow/dispose_bgnd.gif", QSize(100, 100)},
    {"pillow/dispose_bgnd_rgba.gif", QSize(100, 100)},
    {"pillow/dispose_bgnd_transparency.gif", QSize(38, 32)},
    {"pillow/dispose_none.gif", QSize(100, 100)},
    {"pillow/dispose_none_load_end.gif", QSize(200, 150)},
    {"pillow/dispose_prev.gif", QSize(100, 100)},
    {"pillow/dispose_prev_first_frame.gif", QSize(100, 50)},
    {"pillow/duplicate_frame.gif", QSize(10, 10)},
    {"pillow/duplicate_number_of_loops.gif", QSize(1, 1)},
    {"pillow/first_frame_transparency.gif", QSize(75, 50)},
    {"pillow/hopper.gif", QSize(128, 128)},
    {"pillow/hopper_resized.gif", QSize(64, 64)},
    {"pillow/hopper_zero_comment_subblocks.gif", QSize(128, 128)},
    {"pillow/iss634.gif", QSize(245, 245)},
    {"pillow/issue_2811.gif", kFails},
    {"pillow/missing_background.gif", QSize(32, 32)},
    {"pillow/multiple_comments.gif", QSize(100, 100)},
    {"pillow/no_palette.gif", QSize(1, 1)},
    {"pillow/no_palette_after_rgb.gif", QSize(1, 1)},
    {"pillow/no_palette_with_background.gif", QSize(1, 1)},
    {"pillow/no_palette_with_transparency.gif", QSize(2, 2)},
    {"pillow/no_palette_with_transparency_after_rgb.gif", QSize(128, 128)},
    {"pillow/palette_not_needed_for_second_frame.gif", QSize(128, 128)},
    {"pillow/second_frame_comment.gif", QSize(1, 1)},
    {"pillow/star.gif", QSize(159, 159)},
    {"pillow/test.colors.gif", QSize(807, 606)},
    {"pillow/test_extents.gif", QSize(100, 100)},
    {"pillow/test_extents_transparency.gif", QSize(100, 100)},
    {"pillow/text_mono.gif", QSize(100, 30)},
    {"pillow/transparent.gif", QSize(200, 150)},
    {"pillow/transparent_dispose.gif", QSize(3, 1)},
    {"pillow/zero_width.gif", kFails},
    {"wuffs/animated-red-blue.gif", QSize(64, 48)},
    {"wuffs/artificial-gif/background-color.gif", QSize(4, 1)},
    {"wuffs/artificial-gif/empty-palette.gif", QSize(1, 1)},
    {"wuffs/artificial-gif/frame-out-of-bounds.gif", QSize(2, 2)},
    {"wuffs/artificial-gif/metadata-empty.gif", QSize(2, 2)},
    {"wuffs/artificial-gif/metadata-full.gif", QSize(2, 2)},
    {"wuffs/artificial-gif/multiple-graphic-controls.gif", QSize(1, 1)},
    {"wuffs/artificial-gif/multiple-loop-counts.gif", QSize(2, 2)},
    {"wuffs/artificial-gif/no-frames.gif", kFails},
    {"wuffs/artificial-gif/pixel-data-none.gif", kFails},
    {"wuffs/artificial-gif/pixel-data-not-enough.gif", kFails},
    {"wuffs/artificial-gif/pixel-data-too-much-bad-lzw.gif", QSize(2, 2)},
    {"wuffs/artificial-gif/pixel-data-too-much-good-lzw.gif", QSize(2, 2)},
    {"wuffs/artificial-gif/small-frame-interlaced.gif", QSize(5, 5)},
    {"wuffs/artificial-gif/transparent-index.gif", QSize(4, 2)},
    {"wuffs/artificial-gif/zero-width-frame.gif", kFails},
    {"wuffs/bricks-dither.gif", QSize(160, 120)},
    {"wuffs/bricks-gray.gif", QSize(160, 120)},
    {"wuffs/bricks-nodither.gif", QSize(160, 120)},
    {"wuffs/gifplayer-muybridge.gif", QSize(472, 298)},
    {"wuffs/harvesters.gif", QSize(1165, 859)},
    {"wuffs/hat.gif", QSize(90, 112)},
    {"wuffs/hibiscus.primitive.gif", QSize(312, 442)},
    {"wuffs/hibiscus.regular.gif", QSize(312, 442)},
    {"wuffs/hippopotamus.interlaced.gif", QSize(36, 28)},
    {"wuffs/hippopotamus.interlaced.truncated.gif", kFails},
    {"wuffs/hippopotamus.masked-with-muybridge.gif", QSize(36, 28)},
    {"wuffs/hippopotamus.regular.gif", QSize(36, 28)},
    {"wuffs/muybridge.gif", QSize(30, 20)},
};

QString testdataFolder() {
    return QStringLiteral(OMBRELLE_TESTDATA_DIR "/gif");
}

TEST(PictureTestdata, TableCoversEveryFile) {
    std::set<std::string> found;
    QDirIterator it(testdataFolder(), {QStringLiteral("*.gif")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) found.insert(QDir(testdataFolder()).relativeFilePath(it.next()).toStdString());
    ASSERT_FALSE(found.empty()) << "no test pictures under " << qPrintable(testdataFolder());
    for (const std::string& file : found) EXPECT_TRUE(kExpected.count(file)) << "no expected outcome for " << file;
    for (const auto& [file, outcome] : kExpected) EXPECT_TRUE(found.count(file)) << "missing file " << file;
}

TEST(PictureTestdata, EveryFileGivesItsExpectedOutcome) {
    int pictures = 0;
    int failures = 0;
    for (const auto& [file, size] : kExpected) {
        const QString path = testdataFolder() + QLatin1Char('/') + QString::fromStdString(file);
        const PictureResult result = TryDecodePictureFile(path);
        if (size) {
            ++pictures;
            EXPECT_EQ(result.error, PictureError::None) << file << ": " << PictureErrorName(result.error);
            EXPECT_EQ(result.picture.size(), *size) << file;
        } else {
            ++failures;
            EXPECT_NE(result.error, PictureError::None) << file << " gave a picture";
            EXPECT_TRUE(result.picture.isNull()) << file;
        }
    }
    EXPECT_GT(pictures, 100);
    EXPECT_GT(failures, 100);
}

// The first frame's rectangle, read from the file's blocks.
QRect firstFrameRect(const QByteArray& gif) {
    auto byte = [&](qsizetype at) { return at < gif.size() ? int(uchar(gif[at])) : -1; };
    auto word = [&](qsizetype at) { return byte(at) | (byte(at + 1) << 8); };
    qsizetype at = 13;
    if (byte(10) & 0x80) at += 3 * (2 << (byte(10) & 7));
    while (at < gif.size()) {
        if (byte(at) == 0x2C) return QRect(word(at + 1), word(at + 3), word(at + 5), word(at + 7));
        if (byte(at) != 0x21) break;
        at += 2;
        while (byte(at) > 0) at += byte(at) + 1;
        at += 1;
    }
    return QRect();
}

// Files where the two readers part ways by design.
const std::set<std::string> kNotComparable = {
    // Indices beyond the two-entry table: black here (as libgd's own test asks); Qt paints them otherwise.
    "libgd/unitialized_memory_read.gif",
};

// Qt's GIF reader paints the same first frame on the same screen. Inside the
// frame's rectangle the two must agree; where Qt leaves a pixel transparent,
// ours is white. (Outside it Qt shows the background colour, we show white.)
TEST(PictureTestdata, AgreesWithQtsGifReaderWhereBothRead) {
    int compared = 0;
    for (const auto& [file, size] : kExpected) {
        if (!size || kNotComparable.count(file)) continue;
        const QString path = testdataFolder() + QLatin1Char('/') + QString::fromStdString(file);
        QImageReader reader(path, "gif");
        const QImage theirs = reader.read().convertToFormat(QImage::Format_ARGB32);
        if (theirs.isNull() || theirs.size() != *size) continue;
        QFile gif(path);
        ASSERT_TRUE(gif.open(QIODevice::ReadOnly));
        const QRect frame = firstFrameRect(gif.readAll()).intersected(QRect(QPoint(0, 0), *size));
        const QImage ours = ImageOfPicture(TryDecodePictureFile(path).picture);
        ++compared;
        int differing = 0;
        for (int y = frame.top(); y <= frame.bottom(); ++y) {
            for (int x = frame.left(); x <= frame.right(); ++x) {
                const QRgb their = theirs.pixel(x, y);
                const QRgb expected = qAlpha(their) == 255 ? their : qRgb(255, 255, 255);
                if (ours.pixel(x, y) != expected) ++differing;
            }
        }
        EXPECT_EQ(differing, 0) << file << ": " << differing << " of " << ours.width() * ours.height()
                                << " pixels differ from Qt's";
    }
    EXPECT_GT(compared, 50);
}

}  // namespace
