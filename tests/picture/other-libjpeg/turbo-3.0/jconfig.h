/* The configuration header of another libjpeg than the one the encoder was
 * written for (JPEG_LIB_VERSION 62, libjpeg-turbo 3.0.0), for the test that the
 * encoder refuses to build with it. Otherwise as the machine's own. */
#define JPEG_LIB_VERSION 62
#define LIBJPEG_TURBO_VERSION 3.0.0
#define LIBJPEG_TURBO_VERSION_NUMBER 3000000
#define C_ARITH_CODING_SUPPORTED 1
#define D_ARITH_CODING_SUPPORTED 1
#define MEM_SRCDST_SUPPORTED 1
#define WITH_SIMD 1
#define BITS_IN_JSAMPLE 8
