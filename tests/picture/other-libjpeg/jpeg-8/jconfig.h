/* The configuration header of another libjpeg than the one the encoder was
 * written for (JPEG_LIB_VERSION 80, libjpeg-turbo 2.1.5), for the test that the
 * encoder refuses to build with it. Otherwise as the machine's own. */
#define JPEG_LIB_VERSION 80
#define LIBJPEG_TURBO_VERSION 2.1.5
#define LIBJPEG_TURBO_VERSION_NUMBER 2001005
#define C_ARITH_CODING_SUPPORTED 1
#define D_ARITH_CODING_SUPPORTED 1
#define MEM_SRCDST_SUPPORTED 1
#define WITH_SIMD 1
#define BITS_IN_JSAMPLE 8
