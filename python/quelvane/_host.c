/* SPDX-License-Identifier: MIT */
/*
 * quelvane._host: the host layer's C API for Python. One Instance object owns one
 * qvh_instance and its memory; process() takes and returns NumPy arrays with a single
 * C call per block, so a 10 ms block costs little more than the engine itself (a ctypes
 * call with its argument conversions costs about as much as the 10 ms of processing).
 * Everything here is a thin adapter: validation, re-framing, conversion, latency and the
 * limiter all come from the host layer.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
/* Must come before the NumPy headers are included. It hides the API deprecated since NumPy 1.7, so
   array fields cannot be reached directly and the code below goes through accessors such as
   PyArray_DATA and PyArray_DIM. */
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <errno.h>
#include <float.h>
#include <math.h>
#include <numpy/arrayobject.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "quelvane_host.h"
#include "quelvane_input.h"
#include "quelvane_meter.h"
#include "quelvane_report.h"
#include "quelvane_target.h"

/* Blocks at least this long release the GIL: other Python threads (a Dask worker's,
 * say) run while the engine works. Shorter blocks keep it, since the release itself
 * would cost a noticeable share of a 10 ms block. */
#define RELEASE_GIL_FRAMES 4096

/* mem is the one heap block the object owns. h is the handle qvh_init returns for that block; it
   is not released on its own and stays NULL until an __init__ succeeds, which is what ready()
   tests. The object holds no references to Python objects, so the type needs no garbage-collector
   support. */
typedef struct {
    PyObject_HEAD void *mem;
    qvh_instance *h;
    /* A copy of the channel count in force, kept so that input_block() can check shapes without
       asking the host. Whatever changes the engine's channels must update it too, as Instance_init
       and Instance_set do, or blocks would be accepted with the wrong number of samples per frame. */
    int channels;
    int last_type; /* dtype of the last block, the default for flush() */
    int last_2d;   /* the last mono block was (frames, 1): flush() keeps that shape */
    /* Read and written while the GIL is held: it is set just before the GIL is released and
       cleared just after it is taken back. That makes a plain int enough, with no atomics or lock. */
    int busy;      /* a call is inside the host layer with the GIL released */
} Instance;

/* quelvane.QuelvaneError: a ValueError whose code is the host layer's (QVH_ERR_*), or
 * None where the binding itself refused the call (a dtype or shape it cannot take). */
static PyObject *Error;

/* Builds the exception object by hand because PyErr_SetString could not attach the code attribute.
   It returns NULL on each path, so functions returning an object can write "return
   raise_code(code)", while those returning int call it and then return -1. If building the
   exception fails, the error from that failure is the one left set. */
static PyObject *raise_code(int code) {
    PyObject *e = PyObject_CallFunction(Error, "s", qvh_strerror(code));
    if (!e) return NULL;
    PyObject *c = PyLong_FromLong(code);
    if (c && PyObject_SetAttrString(e, "code", c) == 0) PyErr_SetObject(Error, e);
    Py_XDECREF(c);
    Py_DECREF(e);
    return NULL;
}

/* ---- Settings <-> keyword arguments ------------------------------------------ */

static char *kSettingKeys[] = {
    "sample_rate", "channels",     "gain",    "low_cut_hz",           "clarity", "bypass",
    "frame",       "whole_frames", "limiter", "limiter_ceiling_dbtp", NULL};

/* Fills *s from keywords over the values already in it. The flags take any object and
 * keep its truth value. */
static int parse_settings(PyObject *args, PyObject *kw, qvh_settings *s) {
    /* The parser writes only the variables whose keyword was given, so each local starts from the
       value in *s and an omitted keyword keeps it. Working on locals also means that a failure
       halfway through the keywords leaves *s as it was. */
    int bypass = s->bypass, whole = s->whole_frames, limiter = s->limiter;
    double ceiling = (double)s->limiter_ceiling_dbtp;
    int rate = s->sample_rate, channels = s->channels, gain = s->gain, low = s->low_cut_hz,
        clarity = s->clarity, frame = s->frame;
    /* The letters, kSettingKeys and the pointers after it must stay in the same order, one of each
       per setting. The "$" makes the settings keyword-only, so Instance(48000) raises TypeError. A
       "p" stores 0 or 1 into an int, which is why the flags have int locals. */
    if (!PyArg_ParseTupleAndKeywords(args, kw, "|$iiiiipippd", kSettingKeys, &rate, &channels,
                                     &gain, &low, &clarity, &bypass, &frame, &whole, &limiter,
                                     &ceiling))
        return -1;
    s->sample_rate = rate;
    s->channels = channels;
    s->gain = gain;
    s->low_cut_hz = low;
    s->clarity = clarity;
    s->bypass = bypass;
    s->frame = frame;
    s->whole_frames = whole;
    s->limiter = limiter;
    /* A ceiling beyond float's range must reach the check as out of range, not as inf. */
    if (!isfinite(ceiling)) {
        /* NaN, +inf and -inf all become NaN here, so the later check sees one single form of a
           ceiling that is not a number of dB. */
        s->limiter_ceiling_dbtp = (float)NAN;
    } else if (ceiling > 1e6 || ceiling < -1e6) {
        /* Converting a double outside float's range is undefined in C, so the value is pinned
           first. For example 1e300 becomes 1e6 and -1e300 becomes -1e6, both still finite. */
        s->limiter_ceiling_dbtp = ceiling > 0 ? 1e6f : -1e6f;
    } else {
        s->limiter_ceiling_dbtp = (float)ceiling;
    }
    return 0;
}

static PyObject *settings_dict(const qvh_settings *s) {
    /* The keys are the names in kSettingKeys, so the dict can be passed straight back as keywords,
       for example Instance(**settings). "O" takes its own reference to Py_True or Py_False, so the
       borrowed singletons need no Py_INCREF here. The float ceiling is widened because "d" reads a
       double. */
    return Py_BuildValue("{s:i,s:i,s:i,s:i,s:i,s:O,s:i,s:O,s:O,s:d}", "sample_rate", s->sample_rate,
                         "channels", s->channels, "gain", s->gain, "low_cut_hz", s->low_cut_hz,
                         "clarity", s->clarity, "bypass", s->bypass ? Py_True : Py_False, "frame",
                         s->frame, "whole_frames", s->whole_frames ? Py_True : Py_False, "limiter",
                         s->limiter ? Py_True : Py_False, "limiter_ceiling_dbtp",
                         (double)s->limiter_ceiling_dbtp);
}

/* ---- Instance ---------------------------------------------------------------- */

static void Instance_dealloc(Instance *self) {
    /* mem is NULL when __init__ never ran or failed before the allocation, and free() accepts
       that. Memory from aligned_alloc is released with plain free(). */
    free(self->mem);
    self->mem = NULL;
    self->h = NULL;
    Py_TYPE(self)->tp_free((PyObject *)self);
}

static const char kBusy[] =
    "this engine is processing in another thread; use one engine per thread";

/* Order matters here: the settings are parsed and checked on a local struct before the memory is
   touched, so a second __init__ with refused settings leaves the engine already running as it was.
   Settings start from the host's defaults each time, so a keyword left out of a second __init__
   goes back to its default rather than keeping its earlier value. */
static int Instance_init(Instance *self, PyObject *args, PyObject *kw) {
    /* __init__ again re-initialises the memory another thread may be processing in. */
    if (self->busy) {
        PyErr_SetString(PyExc_RuntimeError, kBusy);
        return -1;
    }
    qvh_settings s;
    qvh_settings_default(&s);
    if (parse_settings(args, kw, &s) < 0) return -1;
    int code = qvh_settings_check(&s);
    if (code != QVH_OK) {
        raise_code(code);
        return -1;
    }
    /* The block is allocated once and reused by a later __init__. That works because qvh_size()
       takes no settings: the size does not depend on rate, channels or frame. */
    if (!self->mem) {
        /* The mask below rounds the size up to a multiple of 64: 1000 becomes (1000 + 63) & ~63 =
           1024, and 1024 stays 1024. */
        size_t size = qvh_size();
        /* On a cache line (the host asks for 16): where the state's lines fall then
         * does not depend on the allocator. aligned_alloc wants a multiple of it. */
        self->mem = aligned_alloc(64, (size + 63) & ~(size_t)63);
        if (!self->mem) {
            PyErr_NoMemory();
            return -1;
        }
    }
    qvh_instance *h = NULL;
    code = qvh_init(self->mem, qvh_size(), &s, &h);
    if (code != QVH_OK) {
        raise_code(code);
        return -1;
    }
    self->h = h;
    self->channels = s.channels;
    /* These two values stand in for a last block before there is one: a flush() on a fresh engine
       returns int16, as (frames,) for mono and (frames, channels) otherwise. */
    self->last_type = NPY_INT16;
    self->last_2d = s.channels != 1;
    return 0;
}

/* Checked and set while holding the GIL: a second thread that reaches an instance
 * another thread is processing without the GIL gets an error instead of a data race. */
static int ready(Instance *self) {
    /* The Instance methods call this before they touch h, including the ones that only read, since
       a read during a released call would race with the engine. On 0 an exception is set and the
       caller returns NULL. */
    if (self->busy) {
        PyErr_SetString(PyExc_RuntimeError, kBusy);
        return 0;
    }
    /* h is NULL when an object was created without a successful __init__, for instance by a Python
       subclass that does not call super().__init__(). */
    if (self->h) return 1;
    PyErr_SetString(Error, qvh_strerror(QVH_ERR_STATE));
    return 0;
}

/* A float32 copy of float64 samples. A NaN or infinity is refused, as in float32 input;
 * a finite value beyond float32's range becomes its largest, which the 16-bit rounding
 * clips (and counts) as it would any sample past full scale. */
static PyArrayObject *narrowed(PyObject *obj, int channels) {
    /* PyArray_FromAny takes over the descriptor reference, so it is not released here. The flags
       ask for an aligned, C-contiguous array, so the samples can be walked as one interleaved run.
       An input already in that form may come back as the same object, so d may be the caller's own
       array and is only read. */
    PyArrayObject *d = (PyArrayObject *)PyArray_FromAny(obj, PyArray_DescrFromType(NPY_FLOAT64), 0,
                                                        0, NPY_ARRAY_IN_ARRAY, NULL);
    if (!d) return NULL;
    PyArrayObject *f =
        (PyArrayObject *)PyArray_SimpleNew(PyArray_NDIM(d), PyArray_DIMS(d), NPY_FLOAT32);
    if (!f) {
        Py_DECREF(d);
        return NULL;
    }
    const double *x = (const double *)PyArray_DATA(d);
    float *y = (float *)PyArray_DATA(f);
    npy_intp n = PyArray_SIZE(d);
    for (npy_intp i = 0; i < n; ++i) {
        double v = x[i];
        /* The flat index converts back to a position because the layout is interleaved: with 2
           channels, i = 7 is frame 7 / 2 = 3, channel 7 % 2 = 1. */
        if (!isfinite(v)) {
            PyErr_Format(Error, "sample at frame %zd, channel %d is %s", (Py_ssize_t)(i / channels),
                         (int)(i % channels), isnan(v) ? "NaN" : "infinite");
            Py_DECREF(d);
            Py_DECREF(f);
            return NULL;
        }
        /* The clamp comes before the cast because converting an out-of-range double to float is
           undefined in C. So 1e300 becomes FLT_MAX and -1e300 becomes -FLT_MAX, while values in
           range are just rounded to float. */
        y[i] = (float)(v > FLT_MAX ? FLT_MAX : v < -FLT_MAX ? -FLT_MAX : v);
    }
    Py_DECREF(d);
    return f;
}

/* Checks an input block and returns a C-contiguous view or copy of it (a new
 * reference), with *frames set and *type_num the block's own dtype. int16 and float32
 * are taken as they are; float64 (what soundfile reads by default) becomes a float32
 * copy, which the caller may process in place. (frames,) is mono, (frames, channels)
 * anything. */
static PyArrayObject *input_block(Instance *self, PyObject *obj, int *type_num, npy_intp *frames) {
    if (!PyArray_Check(obj)) {
        PyErr_SetString(Error, "audio must be a NumPy array of int16 or float32 samples");
        return NULL;
    }
    PyArrayObject *a = (PyArrayObject *)obj;
    /* This is the kind of number, not its byte order: a byte-swapped int16 array also reports
       NPY_INT16. Swapped data is therefore dealt with separately, at the contiguity test near the
       end. */
    int t = PyArray_TYPE(a);
    if (t != NPY_INT16 && t != NPY_FLOAT32 && t != NPY_FLOAT64) {
        PyErr_Format(Error,
                     "audio must be int16, float32 or float64 samples, not %s (convert with "
                     "x.astype(numpy.float32))",
                     PyArray_DESCR(a)->typeobj->tp_name);
        return NULL;
    }
    int nd = PyArray_NDIM(a);
    /* A 1-D array has no channel axis to check, so it is accepted for mono engines alone. An
       interleaved 1-D stereo buffer is refused here instead of being processed as twice as many
       mono frames. */
    if (nd == 1) {
        if (self->channels != 1) {
            PyErr_Format(Error,
                         "a 1-D array is mono audio, but this engine has %d channels: pass "
                         "shape (frames, %d)",
                         self->channels, self->channels);
            return NULL;
        }
    } else if (nd == 2) {
        npy_intp rows = PyArray_DIM(a, 0), cols = PyArray_DIM(a, 1);
        /* Picks a more helpful message for a transposed block. With 2 channels, shape (2, 48000)
           gets the hint to pass x.T, whereas (2, 1) falls through to the plain channel-count
           error. A (2, 2) block matches on columns and is taken as frames by channels, since its
           shape cannot tell the two layouts apart. */
        if (cols != self->channels && rows == self->channels && cols > rows) {
            PyErr_Format(Error,
                         "audio of shape (%zd, %zd) looks channels-first: this engine takes "
                         "(frames, channels), so pass x.T",
                         (Py_ssize_t)rows, (Py_ssize_t)cols);
            return NULL;
        }
        if (cols != self->channels) {
            PyErr_Format(Error,
                         "audio has %zd channels (shape (frames, channels)), but this engine "
                         "has %d",
                         (Py_ssize_t)PyArray_DIM(a, 1), self->channels);
            return NULL;
        }
    } else {
        PyErr_Format(
            Error, "audio must have shape (frames,) or (frames, channels), not %d dimensions", nd);
        return NULL;
    }
    *type_num = t;
    *frames = PyArray_DIM(a, 0);
    if (t == NPY_FLOAT64) return narrowed(obj, self->channels);
    /* The common case costs no copy: the caller's own array is returned with one more reference,
       so the caller of this function can release the result the same way whichever branch made it.
       It also keeps the data pointer equal to x's, which is how output_block() recognises out=x as
       processing in place. */
    if (PyArray_IS_C_CONTIGUOUS(a) && PyArray_ISALIGNED(a) && PyArray_ISNOTSWAPPED(a)) {
        Py_INCREF(a);
        return a;
    }
    /* Strided, misaligned or byte-swapped arrays get a native contiguous copy of the same dtype,
       because the host calls take a bare pointer and a frame count and know nothing of strides. */
    return (PyArrayObject *)PyArray_FromAny(obj, PyArray_DescrFromType(t), 0, 0, NPY_ARRAY_IN_ARRAY,
                                            NULL);
}

/* A NaN or infinity has no sample value; the float path would read it as 0 and go on,
 * which hides a fault upstream. Refused before anything is processed. */
static int check_finite(const float *x, npy_intp count, int channels) {
    for (npy_intp i = 0; i < count; ++i) {
        if (!isfinite(x[i])) {
            PyErr_Format(Error, "sample at frame %zd, channel %d is %s", (Py_ssize_t)(i / channels),
                         (int)(i % channels), isnan(x[i]) ? "NaN" : "infinite");
            return -1;
        }
    }
    return 0;
}

/* Whether two arrays' bytes share any address (both are C-contiguous here). */
static int overlaps(PyArrayObject *a, PyArrayObject *b) {
    /* The byte ranges are half-open, so neighbours do not count as sharing. Ranges [0, 8) and [8,
       16) fail because 8 < 8 is false; [0, 8) and [4, 12) pass both tests, 0 < 12 and 4 < 8. */
    const char *pa = PyArray_BYTES(a), *pb = PyArray_BYTES(b);
    return pa < pb + PyArray_NBYTES(b) && pb < pa + PyArray_NBYTES(a);
}

/* Returns a new reference in both cases, either a fresh array shaped like in or the caller's out,
   so the caller releases or returns it without asking which it was. None is treated like a missing
   argument. */
static PyArrayObject *output_block(PyObject *out, PyArrayObject *in) {
    if (out == NULL || out == Py_None) {
        return (PyArrayObject *)PyArray_NewLikeArray(in, NPY_CORDER, NULL, 0);
    }
    if (!PyArray_Check(out)) {
        PyErr_SetString(Error, "out must be a NumPy array");
        return NULL;
    }
    PyArrayObject *o = (PyArrayObject *)out;
    /* A mismatch is an error instead of a conversion: a converted array would be a temporary, and
       the samples would never reach the buffer the caller passed. Matching dtype, shape and layout
       is also what lets the host write through the raw pointer without a size argument of its own
       for the output. */
    if (PyArray_TYPE(o) != PyArray_TYPE(in) || !PyArray_SAMESHAPE(o, in) ||
        !PyArray_IS_C_CONTIGUOUS(o) || !PyArray_ISALIGNED(o) || !PyArray_ISWRITEABLE(o) ||
        !PyArray_ISNOTSWAPPED(o)) {
        PyErr_SetString(Error,
                        "out must be a writable C-contiguous array of the input's dtype and "
                        "shape");
        return NULL;
    }
    /* The same buffer is processing in place, which the host layer supports. A shifted
     * one would read samples already overwritten by output. */
    if (PyArray_BYTES(o) != PyArray_BYTES(in) && overlaps(o, in)) {
        PyErr_SetString(Error,
                        "out overlaps x without being x itself: pass x (in place) or an array "
                        "that shares no memory with it");
        return NULL;
    }
    Py_INCREF(o);
    return o;
}

/* Everything that can be refused (state, arguments, dtype, shape, non-finite samples, out) is
   checked before the engine runs, so a rejected call leaves the stream where it was. After that
   comes one host call for the block, then the bookkeeping that flush() uses, and for float64 a
   widening copy into the result. */
static PyObject *Instance_process(Instance *self, PyObject *const *args, Py_ssize_t nargs,
                                  PyObject *kwnames) {
    PyObject *x = NULL, *out = NULL;
    if (!ready(self)) return NULL;
    if (nargs < 1 || nargs > 2) {
        PyErr_SetString(PyExc_TypeError, "process(x, out=None) takes an array");
        return NULL;
    }
    x = args[0];
    if (nargs == 2) out = args[1];
    if (kwnames) {
        Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t i = 0; i < nk; ++i) {
            PyObject *k = PyTuple_GET_ITEM(kwnames, i);
            if (nargs == 1 && PyUnicode_CompareWithASCIIString(k, "out") == 0) {
                /* In the fast-call convention keyword values follow the positional ones in args,
                   and kwnames holds just their names. With x positional and out by keyword, out is
                   args[1 + 0]. When out was already given by position, the nargs test sends a
                   second one to the error branch. */
                out = args[nargs + i];
            } else {
                PyErr_Format(PyExc_TypeError, "process() got an unexpected keyword '%U'", k);
                return NULL;
            }
        }
    }
    int t = 0;
    npy_intp frames = 0;
    PyArrayObject *in = input_block(self, x, &t, &frames);
    if (!in) return NULL;
    /* float32 alone needs the scan here: int16 cannot hold a NaN, and narrowed() has already
       checked float64 samples while copying them. */
    if (t == NPY_FLOAT32 &&
        check_finite((const float *)PyArray_DATA(in), PyArray_SIZE(in), self->channels) < 0) {
        Py_DECREF(in);
        return NULL;
    }
    /* float64: the float32 copy is processed in place and widened into the result, which
     * has the caller's dtype and shape. */
    PyArrayObject *wide = NULL, *o;
    /* out is checked against x itself, so it must be float64 like the input and not float32 like
       the working copy. o is made a second reference to in, so the release of in after the engine
       call and the release of o later each balance one reference, as they do in the other branch. */
    if (t == NPY_FLOAT64) {
        wide = output_block(out, (PyArrayObject *)x);
        if (!wide) {
            Py_DECREF(in);
            return NULL;
        }
        Py_INCREF(in);
        o = in;
    } else {
        o = output_block(out, in);
        if (!o) {
            Py_DECREF(in);
            return NULL;
        }
    }
    int code;
    size_t n = (size_t)frames;
    /* The limit is in frames, whatever the channel count; at 48000 Hz, 4096 frames are about 85
       ms. Below it the GIL is held throughout, no other Python thread can enter, and busy does not
       have to be set. */
    if (frames >= RELEASE_GIL_FRAMES) {
        /* Set before the GIL goes and cleared after Py_END_ALLOW_THREADS has taken it back. In any
           other order another thread could pass ready() while the engine is still running. code is
           declared above because the macro pair opens and closes a C block. */
        self->busy = 1;
        Py_BEGIN_ALLOW_THREADS code =
            t == NPY_INT16 ? qvh_process_i16(self->h, (const int16_t *)PyArray_DATA(in),
                                             (int16_t *)PyArray_DATA(o), n)
                           : qvh_process_f32(self->h, (const float *)PyArray_DATA(in),
                                             (float *)PyArray_DATA(o), n);
        Py_END_ALLOW_THREADS self->busy = 0;
    } else {
        code = t == NPY_INT16 ? qvh_process_i16(self->h, (const int16_t *)PyArray_DATA(in),
                                                (int16_t *)PyArray_DATA(o), n)
                              : qvh_process_f32(self->h, (const float *)PyArray_DATA(in),
                                                (float *)PyArray_DATA(o), n);
    }
    Py_DECREF(in);
    /* o and wide are separate references here. For float64 o is the working copy and wide the
       result; for the other types wide is NULL, which Py_XDECREF allows. */
    if (code != QVH_OK) {
        Py_DECREF(o);
        Py_XDECREF(wide);
        return raise_code(code);
    }
    /* Recorded after success alone, so a failed block does not change what flush() returns. t is
       the caller's dtype, so float64 is remembered as float64 although the engine saw float32. */
    self->last_type = t;
    self->last_2d = PyArray_NDIM((PyArrayObject *)x) == 2;
    if (wide) {
        /* Converts the processed float32 samples to float64 while copying, straight into the
           caller's out when one was given. The working copy is no longer needed whether or not the
           copy succeeds, so it is released before rc is looked at. */
        int rc = PyArray_CopyInto(wide, o);
        Py_DECREF(o);
        if (rc < 0) {
            Py_DECREF(wide);
            return NULL;
        }
        return (PyObject *)wide;
    }
    return (PyObject *)o;
}

/* int16 blocks of whole engine frames (the stream's last may end inside one), in one host
 * call, with both compressors' gains after each engine frame from the host's capture:
 * what a file report needs. Needs whole_frames. */
static PyObject *Instance_process_frames(Instance *self, PyObject *args) {
    PyObject *x, *outobj;
    if (!ready(self)) return NULL;
    if (!PyArg_ParseTuple(args, "OO", &x, &outobj)) return NULL;
    int t = 0;
    npy_intp frames = 0;
    PyArrayObject *in = input_block(self, x, &t, &frames);
    if (!in) return NULL;
    /* For other dtypes o stays NULL with no exception set, and the branch below then supplies its
       own message. When output_block() refused the array, its more exact message is already set
       and is kept. */
    PyArrayObject *o = t == NPY_INT16 ? output_block(outobj, in) : NULL;
    if (!o) {
        if (!PyErr_Occurred()) PyErr_SetString(Error, "process_frames takes int16");
        Py_DECREF(in);
        return NULL;
    }
    const size_t frame = qvh_frame(self->h);
    /* Rounds up, so a last partial engine frame has an entry: 1000 frames with an engine frame of
       480 give (1000 + 479) / 480 = 3. An empty block gives 0, and one entry is allocated anyway. */
    const size_t cap = ((size_t)frames + frame - 1) / frame;
    qvh_frame_gains *gains = PyMem_Malloc((cap > 0 ? cap : 1) * sizeof *gains);
    if (!gains) {
        Py_DECREF(in);
        Py_DECREF(o);
        return PyErr_NoMemory();
    }
    const int16_t *src = (const int16_t *)PyArray_DATA(in);
    int16_t *dst = (int16_t *)PyArray_DATA(o);
    int code;
    size_t got;
    /* Unlike process(), this releases the GIL whatever the block length, so busy is always set.
       The capture is switched on, filled, counted and switched off inside the one released
       section, while busy keeps other threads out of the instance. src and dst were fetched
       beforehand, so nothing inside touches a Python object. */
    self->busy = 1;
    Py_BEGIN_ALLOW_THREADS qvh_capture_gains(self->h, gains, cap);
    code = qvh_process_i16(self->h, src, dst, (size_t)frames);
    got = qvh_gains_captured(self->h);
    /* The buffer is freed below: the capture must not outlive it. */
    qvh_capture_gains(self->h, NULL, 0);
    Py_END_ALLOW_THREADS self->busy = 0;
    Py_DECREF(in);
    /* The count is limited to the entries allocated, so the copy loop below cannot read past the
       buffer even if the host counted more engine frames than it had room for. */
    npy_intp count = (npy_intp)(got < cap ? got : cap);
    PyArrayObject *peak = NULL, *rms = NULL;
    if (code == QVH_OK) {
        peak = (PyArrayObject *)PyArray_SimpleNew(1, &count, NPY_INT32);
        rms = (PyArrayObject *)PyArray_SimpleNew(1, &count, NPY_INT32);
    }
    /* One exit serves two failures. After a host error neither array was created and raise_code()
       reports it; when an array could not be allocated, code is still QVH_OK and NumPy's own
       exception is passed on. */
    if (!peak || !rms) {
        PyMem_Free(gains);
        Py_DECREF(o);
        Py_XDECREF(peak);
        Py_XDECREF(rms);
        return code != QVH_OK ? raise_code(code) : NULL;
    }
    int32_t *pq = (int32_t *)PyArray_DATA(peak), *rq = (int32_t *)PyArray_DATA(rms);
    for (npy_intp i = 0; i < count; ++i) {
        pq[i] = gains[i].peak_gain_q11;
        rq[i] = gains[i].rms_gain_q15;
    }
    PyMem_Free(gains);
    /* "N" hands the three references over to the tuple, so they are not released here. With "O" in
       its place each array would leak. */
    return Py_BuildValue("NNN", o, peak, rms);
}

static PyObject *Instance_frame(Instance *self, PyObject *unused) {
    (void)unused;
    if (!ready(self)) return NULL;
    return PyLong_FromSize_t(qvh_frame(self->h));
}

static PyObject *Instance_flush(Instance *self, PyObject *args) {
    const char *kind = NULL;
    if (!ready(self)) return NULL;
    if (!PyArg_ParseTuple(args, "|z", &kind)) return NULL;
    /* A missing dtype and None both mean the remembered type. The search below gives -1 for an
       unknown name, which works as a marker because NumPy's type numbers for these dtypes are not
       negative. */
    int type = self->last_type;
    if (kind) {
        type = strcmp(kind, "int16") == 0     ? NPY_INT16
               : strcmp(kind, "float32") == 0 ? NPY_FLOAT32
               : strcmp(kind, "float64") == 0 ? NPY_FLOAT64
                                              : -1;
        if (type < 0) {
            PyErr_SetString(Error, "flush dtype must be 'int16', 'float32' or 'float64'");
            return NULL;
        }
    }
    int is16 = type == NPY_INT16;
    /* Mono comes back in the shape the blocks had: (frames,) or (frames, 1). */
    npy_intp dims[2] = {(npy_intp)qvh_latency(self->h), self->channels};
    /* The host has flush calls for int16 and float32, so a float64 flush is produced as float32
       and cast afterwards. When the array is 1-D the second entry of dims is not read: with a
       latency of 480, mono gives (480,) or (480, 1). The flush calls take no size, so the buffer
       must be sized from qvh_latency() at this moment. */
    PyArrayObject *o = (PyArrayObject *)PyArray_SimpleNew(self->last_2d ? 2 : 1, dims,
                                                          is16 ? NPY_INT16 : NPY_FLOAT32);
    if (!o) return NULL;
    int64_t got = is16 ? qvh_flush_i16(self->h, (int16_t *)PyArray_DATA(o))
                       : qvh_flush_f32(self->h, (float *)PyArray_DATA(o));
    /* A negative result is a host error code and not a frame count, so it can go to raise_code()
       after narrowing to int. */
    if (got < 0) {
        Py_DECREF(o);
        return raise_code((int)got);
    }
    if (type == NPY_FLOAT64) {
        PyObject *w = PyArray_Cast(o, NPY_FLOAT64);
        Py_DECREF(o);
        return w;
    }
    return (PyObject *)o;
}

/* Starts from the settings in force and lays the given keywords over them, so set(gain=6) leaves
   the other settings alone. The work is done on a local copy, so a keyword of the wrong type
   raises before the engine has been told anything. */
static PyObject *Instance_set(Instance *self, PyObject *args, PyObject *kw) {
    if (!ready(self)) return NULL;
    qvh_settings s;
    qvh_get(self->h, &s);
    if (parse_settings(args, kw, &s) < 0) return NULL;
    int code = qvh_set(self->h, &s);
    if (code < 0) return raise_code(code); /* QVH_RESTARTED is a success */
    /* The remembered shape is dropped just when the channel count changes. Going from stereo to
       mono makes flush() return (frames,) until a block says otherwise, while a mono engine fed
       (frames, 1) blocks keeps that shape across a change of gain. The comparison needs the old
       count, so it stands before the assignment. */
    if (s.channels != self->channels) self->last_2d = s.channels != 1;
    self->channels = s.channels;
    Py_RETURN_NONE;
}

static PyObject *Instance_settings(Instance *self, PyObject *unused) {
    (void)unused;
    if (!ready(self)) return NULL;
    qvh_settings s;
    qvh_get(self->h, &s);
    return settings_dict(&s);
}

/* last_type and last_2d are left as they are, so a flush() straight after a reset still uses the
   dtype and number of dimensions of the earlier stream. */
static PyObject *Instance_reset(Instance *self, PyObject *unused) {
    (void)unused;
    if (!ready(self)) return NULL;
    int code = qvh_reset(self->h);
    if (code != QVH_OK) return raise_code(code);
    Py_RETURN_NONE;
}

static PyObject *Instance_latency(Instance *self, PyObject *unused) {
    (void)unused;
    if (!ready(self)) return NULL;
    return PyLong_FromSize_t(qvh_latency(self->h));
}

static PyObject *Instance_meters(Instance *self, PyObject *unused) {
    (void)unused;
    if (!ready(self)) return NULL;
    qvh_meters m;
    qvh_meters_get(self->h, &m);
    /* The casts are needed: Py_BuildValue is variadic and reads each value at the width its letter
       names, "d" a double, "i" an int and "K" an unsigned long long. A counter passed at another
       width would shift the values that follow it. */
    return Py_BuildValue(
        "{s:d,s:d,s:d,s:d,s:i,s:i,s:K,s:K,s:K}", "peak_gain_db", (double)m.peak_gain_db,
        "rms_gain_db", (double)m.rms_gain_db, "limiter_gain_db", (double)m.limiter_gain_db,
        "limiter_min_gain_db", (double)m.limiter_min_gain_db, "peak_gain_q11", (int)m.peak_gain_q11,
        "rms_gain_q15", (int)m.rms_gain_q15, "clipped", (unsigned long long)m.clipped, "non_finite",
        (unsigned long long)m.non_finite, "frames", (unsigned long long)m.frames);
}

/* The interpreter chooses how to call each function from its flags alone, so flags and C signature
   must agree: METH_FASTCALL passes an array and a count, METH_VARARGS a tuple. The cast through
   void (*)(void) is the usual way to store a function of a different signature without a compiler
   warning. */
static PyMethodDef Instance_methods[] = {
    {"process", (PyCFunction)(void (*)(void))Instance_process, METH_FASTCALL | METH_KEYWORDS,
     "process(x, out=None) -> numpy.ndarray\n\n"
     "Process one block of any length and return the same number of frames, delayed by\n"
     "latency frames (the first latency frames of a stream are silence).\n\n"
     "x: int16 or float32 (full scale +-1.0) samples of shape (frames,) for mono or\n"
     "(frames, channels). int16 output equals the engine's bytes with the limiter off;\n"
     "float32 is rounded to 16 bits on the way in, clipped past full scale. NaN or\n"
     "infinite samples raise ValueError before anything is processed.\n"
     "out: optional C-contiguous array of the same dtype and shape to write into:\n"
     "x itself (in place) or an array sharing none of its memory (a partial overlap\n"
     "raises ValueError)."},
    {"process_frames", (PyCFunction)Instance_process_frames, METH_VARARGS,
     "process_frames(x, out) -> (out, peak_gain_q11, rms_gain_q15)\n\n"
     "int16 blocks made of whole engine frames (the stream's last may end inside one,\n"
     "which the engine pads with silence), returning both compressors' raw gains after\n"
     "every engine frame. Used for file reports; needs an instance created with\n"
     "whole_frames=True."},
    {"flush", (PyCFunction)Instance_flush, METH_VARARGS,
     "flush(dtype=None) -> numpy.ndarray\n\n"
     "The last latency frames of the stream (the input padded with silence), as 'int16'\n"
     "or 'float32'; by default the dtype of the last block. Call once at the end; reset()\n"
     "starts a new stream."},
    {"set", (PyCFunction)(void (*)(void))Instance_set, METH_VARARGS | METH_KEYWORDS,
     "set(**settings) -> None\n\nChange settings between blocks (same keywords as the\n"
     "constructor). A change of sample_rate, channels, frame or whole_frames restarts\n"
     "the stream; the others apply from the next engine frame. On an error nothing\n"
     "changes."},
    {"settings", (PyCFunction)Instance_settings, METH_NOARGS,
     "settings() -> dict\n\nThe settings in force, in user units."},
    {"reset", (PyCFunction)Instance_reset, METH_NOARGS,
     "reset() -> None\n\nStart a new stream: fresh engine, same settings, pending samples\n"
     "dropped."},
    {"latency", (PyCFunction)Instance_latency, METH_NOARGS,
     "latency() -> int\n\nOutput delay in sample frames."},
    {"frame", (PyCFunction)Instance_frame, METH_NOARGS,
     "frame() -> int\n\nThe engine frame in force, in sample frames (10 ms when the\n"
     "frame setting is 0)."},
    {"meters", (PyCFunction)Instance_meters, METH_NOARGS,
     "meters() -> dict\n\nGains after the last engine frame and the counters since init."},
    {NULL, NULL, 0, NULL}};

/* PyType_GenericNew returns zero-filled objects. Instance_init, ready() and the dealloc depend on
   this: mem, h and busy are read before anything has set them. Py_TPFLAGS_BASETYPE allows Python
   subclasses, which the other types in this module do not. */
static PyTypeObject InstanceType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "quelvane._host.Instance",
    .tp_basicsize = sizeof(Instance),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "Instance(**settings): one engine of the host layer, with its own memory.",
    .tp_new = PyType_GenericNew,
    .tp_init = (initproc)Instance_init,
    .tp_dealloc = (destructor)Instance_dealloc,
    .tp_methods = Instance_methods,
};

/* ---- Quantiser: the tool's float -> int16 step, with its dither stream ------- */

typedef struct {
    /* The dither state lives inside the object and not on the heap, so the type defines no dealloc
       of its own. Each call continues the state from where the previous one left it, so splitting
       a signal into blocks does not restart the stream. */
    PyObject_HEAD qvh_dither d;
    int busy; /* a call is quantising with the GIL released: the dither stream is in use */
} Quantizer;

static const char kQuantizerBusy[] =
    "this quantizer is working in another thread; use one per thread";

static int Quantizer_init(Quantizer *self, PyObject *args, PyObject *kw) {
    static char *keys[] = {"dither", "seed", NULL};
    int dither = 0;
    /* "K" does not check for overflow: a seed is reduced modulo 2^64, so -1 becomes the largest
       64-bit value. Calling __init__ again starts the dither stream afresh from the seed given. */
    unsigned long long seed = QVH_DITHER_SEED;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "|pK", keys, &dither, &seed)) return -1;
    if (self->busy) {
        PyErr_SetString(PyExc_RuntimeError, kQuantizerBusy);
        return -1;
    }
    qvh_dither_init(&self->d, dither, (uint64_t)seed);
    return 0;
}

static PyObject *Quantizer_call(Quantizer *self, PyObject *args, PyObject *kw) {
    static char *keys[] = {"x", "out", NULL};
    PyObject *obj, *outobj = NULL;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "O|O", keys, &obj, &outobj)) return NULL;
    if (self->busy) {
        PyErr_SetString(PyExc_RuntimeError, kQuantizerBusy);
        return NULL;
    }
    /* Accepts lists and other numeric dtypes as well as float64 arrays, in any layout, and turns
       them into one contiguous float64 run. It is not a forced cast, so complex input is refused
       rather than losing its imaginary part. */
    PyArrayObject *a = (PyArrayObject *)PyArray_FromAny(obj, PyArray_DescrFromType(NPY_FLOAT64), 0,
                                                        0, NPY_ARRAY_IN_ARRAY, NULL);
    if (!a) return NULL;
    PyArrayObject *o;
    if (outobj && outobj != Py_None) {
        o = (PyArrayObject *)outobj;
        /* The size is compared, not the shape, since the samples are handled as one flat run: x of
           shape (480, 2) may fill an out of shape (960,). PyArray_Check stands first so that the
           array macros after it are not applied to some other kind of object. */
        if (!PyArray_Check(outobj) || PyArray_TYPE(o) != NPY_INT16 ||
            PyArray_SIZE(o) != PyArray_SIZE(a) || !PyArray_IS_C_CONTIGUOUS(o) ||
            !PyArray_ISWRITEABLE(o) || !PyArray_ISALIGNED(o) || !PyArray_ISNOTSWAPPED(o)) {
            Py_DECREF(a);
            PyErr_SetString(Error, "out must be a writable C-contiguous int16 array of x's size");
            return NULL;
        }
        /* int16 written over float64 still being read gives wrong samples. */
        if (overlaps(a, o)) {
            Py_DECREF(a);
            PyErr_SetString(Error, "out must share no memory with x");
            return NULL;
        }
        Py_INCREF(o);
    } else {
        o = (PyArrayObject *)PyArray_SimpleNew(PyArray_NDIM(a), PyArray_DIMS(a), NPY_INT16);
        if (!o) {
            Py_DECREF(a);
            return NULL;
        }
    }
    uint64_t non_finite = 0;
    uint64_t clipped;
    /* The GIL is released whatever the size of x. The references held in a and o keep both buffers
       alive meanwhile, and busy guards the dither state, which the conversion advances. */
    self->busy = 1;
    Py_BEGIN_ALLOW_THREADS clipped =
        qvh_f64_to_i16((const double *)PyArray_DATA(a), (int16_t *)PyArray_DATA(o),
                       (size_t)PyArray_SIZE(a), &self->d, &non_finite);
    Py_END_ALLOW_THREADS self->busy = 0;
    Py_DECREF(a);
    /* o's reference passes to the tuple through "N". It is either the new array or the extra
       reference taken on the caller's out, so both cases balance. */
    return Py_BuildValue("NKK", o, (unsigned long long)clipped, (unsigned long long)non_finite);
}

static PyTypeObject QuantizerType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "quelvane._host.Quantizer",
    .tp_basicsize = sizeof(Quantizer),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc =
        "Quantizer(dither=False, seed=QVH_DITHER_SEED): float64 -> int16 as the tool\n"
        "does it (x * 32768, TPDF dither when on, clip, round half away from zero).\n"
        "q(x, out=None) returns (int16 array, clipped count, non-finite count); the\n"
        "dither stream runs on from call to call.",
    .tp_new = PyType_GenericNew,
    .tp_init = (initproc)Quantizer_init,
    .tp_call = (ternaryfunc)Quantizer_call,
};

/* ---- Levels: the host meter and the report's clip counter over one stream ----- */

typedef struct {
    /* mem, scratch and curve are owned by the object and freed in its dealloc. m is the handle set
       up over mem, and steps is initialised with m, so the two have to be set up together. A NULL
       m means there is no usable stream, and add() and read() then raise. */
    PyObject_HEAD void *mem;
    qvh_meter *m;
    qvh_clip_counter clip;
    qvh_steps steps; /* the short-term curve, for the quietest 3 s */
    int channels;
    /* Kept between calls and grown when a larger block arrives, so blocks of a steady size
       allocate once. Its contents mean nothing after add() returns. */
    float *scratch; /* float64 blocks go to the meter as float, as the tool's */
    size_t scratch_size;
    float *curve;
    /* curve_n entries are filled and curve_cap are allocated. The curve holds one value per closed
       step since __init__, so it grows with the length of the stream. */
    size_t curve_n, curve_cap;
} Levels;

static void Levels_dealloc(Levels *self) {
    free(self->mem);
    free(self->scratch);
    free(self->curve);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

static int Levels_init(Levels *self, PyObject *args, PyObject *kw) {
    static char *keys[] = {"sample_rate", "channels", NULL};
    int rate = 0, channels = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "ii", keys, &rate, &channels)) return -1;
    if (!self->mem) {
        self->mem = aligned_alloc(16, (qvh_meter_size() + 15) & ~(size_t)15);
        if (!self->mem) {
            PyErr_NoMemory();
            return -1;
        }
    }
    /* Cleared first, and again if a later step fails, so that a half-initialised object is refused
       by add() and read(). Each initialiser runs only if the one before succeeded, and the first
       error code is the one raised. */
    self->m = NULL;
    int code = qvh_meter_init(self->mem, qvh_meter_size(), rate, channels, &self->m);
    if (code == QVH_OK) code = qvh_clip_init(&self->clip, channels);
    if (code == QVH_OK) code = qvh_steps_init(&self->steps, self->m, channels);
    /* A second __init__ empties the curve but keeps its buffer for reuse. */
    self->curve_n = 0;
    if (code != QVH_OK) {
        self->m = NULL;
        raise_code(code);
        return -1;
    }
    self->channels = channels;
    return 0;
}

/* Interleaved int16 (as written) or float64 full-scale frames (as read). */
static PyObject *Levels_add(Levels *self, PyObject *obj) {
    if (!self->m) return raise_code(QVH_ERR_STATE);
    /* Objects that are not arrays get type -1 and are refused with the same message as a wrong
       dtype, so a list is not silently converted. The conversion further down keeps the dtype and
       just makes the data contiguous, aligned and in native byte order. */
    PyArrayObject *a = PyArray_Check(obj) ? (PyArrayObject *)obj : NULL;
    const int t = a ? PyArray_TYPE(a) : -1;
    if (t != NPY_INT16 && t != NPY_FLOAT64) {
        PyErr_SetString(PyExc_ValueError, "add takes int16 or float64 frames");
        return NULL;
    }
    a = (PyArrayObject *)PyArray_FromAny(obj, PyArray_DescrFromType(t), 0, 0, NPY_ARRAY_IN_ARRAY,
                                         NULL);
    if (!a) return NULL;
    const size_t n = (size_t)PyArray_SIZE(a);
    /* The shape is not looked at, so a flat interleaved array and a (frames, channels) one count
       the same: 960 stereo samples are 480 frames either way. */
    const size_t frames = n / (size_t)self->channels;
    int code = QVH_OK;
    /* Room for every step the block can close. */
    const size_t cap = frames / qvh_meter_step_frames(self->m) + 1;
    /* The extra 1 in cap covers a step begun in earlier blocks. If a step were 4800 frames and
       4750 were pending, a block of 100 frames would close one although 100 / 4800 is 0. Growing
       to twice the old capacity plus cap keeps reallocation rare: with cap 11 the buffer goes from
       0 to 11 entries, then to 33. */
    if (self->curve_cap - self->curve_n < cap) {
        const size_t want = 2 * self->curve_cap + cap;
        /* The result goes to a temporary because realloc leaves the old block valid on failure.
           Assigning straight to self->curve would then lose the curve gathered so far. */
        float *c = realloc(self->curve, want * sizeof(float));
        if (!c) {
            Py_DECREF(a);
            return PyErr_NoMemory();
        }
        self->curve = c;
        self->curve_cap = want;
    }
    float *st = self->curve + self->curve_n;
    size_t closed = 0;
    if (t == NPY_FLOAT64 && self->scratch_size < n) {
        /* The old contents are not needed, so free and malloc avoid the copying that realloc might
           do. On failure scratch_size becomes 0 along with the NULL pointer, so the next add()
           tries again instead of writing through it. */
        free(self->scratch);
        self->scratch = malloc(n * sizeof(float));
        self->scratch_size = self->scratch ? n : 0;
        if (!self->scratch) {
            Py_DECREF(a);
            return PyErr_NoMemory();
        }
    }
    Py_BEGIN_ALLOW_THREADS if (t == NPY_INT16) {
        const int16_t *x = (const int16_t *)PyArray_DATA(a);
        closed = qvh_steps_add_i16(&self->steps, x, frames, st, NULL, cap);
        qvh_clip_add_i16(&self->clip, x, frames);
    }
    else {
        const double *x = (const double *)PyArray_DATA(a);
        /* The meter gets the samples as float, while the clip counter below gets the original
           doubles. The difference shows near full scale: 0.99999999999 rounds to 1.0 as a float,
           but reaches the counter still below 1.0. */
        for (size_t i = 0; i < n; ++i) self->scratch[i] = (float)x[i];
        closed = qvh_steps_add_f32(&self->steps, self->scratch, frames, st, NULL, cap);
        qvh_clip_add_f64(&self->clip, x, frames);
    }
    Py_END_ALLOW_THREADS Py_DECREF(a);
    /* Advances over the steps this block closed; room reserved but not filled is used by the next
       block. */
    self->curve_n += closed;
    if (code != QVH_OK) return raise_code(code);
    Py_RETURN_NONE;
}

/* Turns NaN and both infinities into None. Both branches return a new reference, as the "N" format
   at the places that call it requires. None also passes back through report_json unharmed, because
   field() treats it as a missing value. */
static PyObject *figure(double v) {
    if (isfinite(v)) return PyFloat_FromDouble(v);
    Py_RETURN_NONE;
}

/* The report's levels of the stream so far: the JSON report's field names, None where a
 * figure does not exist. */
static PyObject *Levels_read(Levels *self, PyObject *unused) {
    (void)unused;
    if (!self->m) return raise_code(QVH_ERR_STATE);
    qvh_meter_levels m;
    qvh_clip_counts c;
    qvh_report_levels lv;
    qvh_meter_read(self->m, &m);
    qvh_clip_read(&self->clip, &c);
    qvh_report_levels_set(&lv, &m, &c);
    /* These keys are the ones get_levels() looks up, so this dict can be given unchanged to
       report_json as input_levels or output_levels. Renaming one here without the other would make
       the figure vanish from the report with no error. */
    return Py_BuildValue(
        "{s:N,s:N,s:N,s:N,s:N,s:K,s:K,s:K,s:K}", "integrated_lufs", figure(lv.integrated_lufs),
        "loudness_range_lu", figure(lv.range_lu), "true_peak_dbtp", figure(lv.true_peak_dbtp),
        "sample_peak_dbfs", figure(lv.sample_peak_dbfs), "rms_dbfs", figure(lv.rms_dbfs),
        "full_scale_samples", (unsigned long long)lv.full_scale, "saturated_samples",
        (unsigned long long)lv.saturated, "flat_runs", (unsigned long long)lv.flat_runs,
        "longest_flat_run", (unsigned long long)lv.longest_run);
}

static PyMethodDef Levels_methods[] = {
    {"add", (PyCFunction)Levels_add, METH_O,
     "add(x) -> None: interleaved frames, int16 or float64 (full scale +-1)."},
    {"read", (PyCFunction)Levels_read, METH_NOARGS,
     "read() -> dict: integrated_lufs, loudness_range_lu, true_peak_dbtp,\n"
     "sample_peak_dbfs, rms_dbfs (None where none), full_scale_samples,\n"
     "saturated_samples, flat_runs, longest_flat_run."},
    {NULL, NULL, 0, NULL}};

static PyTypeObject LevelsType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "quelvane._host.Levels",
    .tp_basicsize = sizeof(Levels),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc =
        "Levels(sample_rate, channels): the host meter and the report's clip counter\n"
        "over one stream, the figures the tool reports.",
    .tp_new = PyType_GenericNew,
    .tp_init = (initproc)Levels_init,
    .tp_dealloc = (destructor)Levels_dealloc,
    .tp_methods = Levels_methods,
};

/* ---- GainStats: a compressor's gain over the engine frames -------------------- */

typedef struct {
    PyObject_HEAD qvh_gain_stats g;
    /* Passed along with each batch of raw gains, so one object can serve one scale. The Q11 and
       Q15 arrays returned by process_frames need an object each. */
    double unity;
} GainStats;

static int GainStats_init(GainStats *self, PyObject *args, PyObject *kw) {
    static char *keys[] = {"unity", NULL};
    double unity = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "d", keys, &unity)) return -1;
    qvh_gain_stats_init(&self->g);
    self->unity = unity;
    return 0;
}

static PyObject *GainStats_add(GainStats *self, PyObject *obj) {
    /* The limits 1, 1 accept one dimension and no other. The int32 arrays from process_frames are
       used without a copy; an int64 array is refused, because narrowing it would need a forced
       cast. */
    PyArrayObject *a = (PyArrayObject *)PyArray_FromAny(obj, PyArray_DescrFromType(NPY_INT32), 1, 1,
                                                        NPY_ARRAY_IN_ARRAY, NULL);
    if (!a) return NULL;
    qvh_gain_stats_add_q(&self->g, (const int32_t *)PyArray_DATA(a), (size_t)PyArray_SIZE(a),
                         self->unity);
    Py_DECREF(a);
    Py_RETURN_NONE;
}

static PyObject *GainStats_stats(GainStats *self, PyObject *unused) {
    (void)unused;
    double db[3];
    qvh_gain_stats_read(&self->g, db);
    /* The host fills db in the order minimum, mean, maximum. get_gains() reads the same three keys
       back into the same positions when the dict goes into a report. */
    return Py_BuildValue("{s:N,s:N,s:N}", "min_db", figure(db[0]), "mean_db", figure(db[1]),
                         "max_db", figure(db[2]));
}

static PyMethodDef GainStats_methods[] = {
    {"add", (PyCFunction)GainStats_add, METH_O,
     "add(q) -> None: raw gains, one per engine frame (Q11 or Q15 integers)."},
    {"stats", (PyCFunction)GainStats_stats, METH_NOARGS,
     "stats() -> dict: min_db, mean_db (of the dB values), max_db; None where none."},
    {NULL, NULL, 0, NULL}};

static PyTypeObject GainStatsType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "quelvane._host.GainStats",
    .tp_basicsize = sizeof(GainStats),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "GainStats(unity): minimum, mean and maximum of a compressor's gain.",
    .tp_new = PyType_GenericNew,
    .tp_init = (initproc)GainStats_init,
    .tp_methods = GainStats_methods,
};

/* ---- Module functions -------------------------------------------------------- */

static PyObject *mod_rates(PyObject *mod, PyObject *unused) {
    (void)mod;
    (void)unused;
    size_t n = 0;
    const int32_t *r = qvh_rates(&n);
    PyObject *t = PyTuple_New((Py_ssize_t)n);
    /* Testing t inside the loop condition covers a failed PyTuple_New: the loop is skipped and
       NULL is returned with the error set. PyTuple_SET_ITEM takes over the reference to v, so v is
       not released. A partly filled tuple can still be released on failure, since empty slots are
       NULL. */
    for (size_t i = 0; t && i < n; ++i) {
        PyObject *v = PyLong_FromLong(r[i]);
        if (!v) {
            Py_DECREF(t);
            return NULL;
        }
        PyTuple_SET_ITEM(t, (Py_ssize_t)i, v);
    }
    return t;
}

static PyObject *mod_strerror(PyObject *m, PyObject *arg) {
    (void)m;
    long code = PyLong_AsLong(arg);
    /* -1 is both PyLong_AsLong's error marker and a number a caller may really pass, so the
       pending exception decides which it was. */
    if (code == -1 && PyErr_Occurred()) return NULL;
    return PyUnicode_FromString(qvh_strerror((int)code));
}

static PyObject *mod_settings_default(PyObject *m, PyObject *unused) {
    (void)m;
    (void)unused;
    qvh_settings s;
    qvh_settings_default(&s);
    return settings_dict(&s);
}

static PyObject *mod_settings_check(PyObject *m, PyObject *args, PyObject *kw) {
    (void)m;
    qvh_settings s;
    qvh_settings_default(&s);
    /* The same steps as Instance_init, defaults then keywords then check, but with no engine
       behind them. The returned dict has every setting filled in, so it can be passed on as the
       constructor's keywords. */
    if (parse_settings(args, kw, &s) < 0) return NULL;
    int code = qvh_settings_check(&s);
    if (code != QVH_OK) return raise_code(code);
    return settings_dict(&s);
}

/* ---- Loudness targets: the host layer's search, with a Python pass ------------- */

typedef struct {
    /* A borrowed reference. It stays valid because the argument tuple of target_search holds the
       callable for as long as the search runs. */
    PyObject *pass; /* callable(step, input_gain_db, trim_db) -> (LUFS, limiter dB,
                       input peak dBFS, seconds) */
    int failed;     /* the callable raised or returned something else */
} TargetPass;

/* The search asks for a pass; the Python side re-reads the file and measures the
 * output. An exception stops the search and is raised once it has returned. */
static int target_pass(void *user, qvh_target_pass *p) {
    TargetPass *tp = (TargetPass *)user;
    /* Python can be called from here because mod_target_search keeps the GIL for the whole search.
       The step is cast to int to match "i" in the variadic call. */
    PyObject *r =
        PyObject_CallFunction(tp->pass, "idd", (int)p->step, p->input_gain_db, p->trim_db);
    if (!r) {
        tp->failed = 1;
        return 1;
    }
    double v[4];
    /* The doubles are copied out into v, so r can be released before the outcome is examined.
       Returning 1 ends the search; failed tells mod_target_search that a Python exception is
       already pending. */
    const int ok = PyArg_ParseTuple(r, "dddd", &v[0], &v[1], &v[2], &v[3]);
    Py_DECREF(r);
    if (!ok) {
        tp->failed = 1;
        return 1;
    }
    /* Silence (no gated block) comes back as -inf or NaN; the search takes -HUGE_VAL. */
    p->lufs = isnan(v[0]) ? -HUGE_VAL : v[0];
    p->limiter_db = v[1];
    p->input_peak_dbfs = v[2];
    p->seconds = v[3];
    return 0;
}

static PyObject *mod_target_search(PyObject *m, PyObject *args, PyObject *kw) {
    (void)m;
    static char *keys[] = {"target_lufs", "limiter", "first_step", "pass_fn", "input_gain", NULL};
    double target = 0;
    int limiter = 0, first = 6, input_gain = 1;
    PyObject *fn = NULL;
    /* The first four arguments are required and input_gain is optional, true by default. The
       initial values of the required ones are overwritten whenever parsing succeeds. */
    if (!PyArg_ParseTupleAndKeywords(args, kw, "dpiO|p", keys, &target, &limiter, &first, &fn,
                                     &input_gain))
        return NULL;
    if (!PyCallable_Check(fn)) {
        PyErr_SetString(PyExc_TypeError,
                        "pass_fn must be callable(step, input_gain_db, trim_db) -> "
                        "(LUFS, limiter dB, input peak dBFS, seconds)");
        return NULL;
    }
    qvh_target_request q;
    q.target_lufs = target;
    q.limiter = limiter;
    q.first_step = first;
    q.input_gain = input_gain;
    qvh_target_result res;
    memset(&res, 0, sizeof res);
    TargetPass tp = {fn, 0};
    int code = qvh_target_search(&q, target_pass, &tp, &res);
    /* Tested before the host's code: the callable's exception is already set, and raise_code()
       would replace it with a less useful host message. */
    if (tp.failed) return NULL;
    if (code != 0) return raise_code(code);
    char why[256];
    qvh_target_explain(&q, &res, why, sizeof why);
    return Py_BuildValue("{s:i,s:d,s:d,s:d,s:d,s:d,s:i,s:i,s:s}", "step", (int)res.step,
                         "input_gain_db", res.input_gain_db, "trim_db", res.trim_db, "step_lufs",
                         res.step_lufs, "expected_lufs", res.expected_lufs, "limiter_db",
                         res.limiter_db, "passes", (int)res.passes, "status", (int)res.status,
                         "why", why);
}

/* The float64 samples of a contiguous array, or NULL with an error set. */
static const double *doubles_of(PyObject *obj, Py_ssize_t *n) {
    PyArrayObject *a = (PyArrayObject *)obj;
    if (!PyArray_Check(obj) || PyArray_TYPE(a) != NPY_FLOAT64 || !PyArray_IS_C_CONTIGUOUS(a) ||
        !PyArray_ISALIGNED(a) || !PyArray_ISNOTSWAPPED(a)) {
        PyErr_SetString(Error, "takes a C-contiguous float64 array");
        return NULL;
    }
    *n = PyArray_SIZE(a);
    return (const double *)PyArray_DATA(a);
}

static PyObject *mod_trim_i16(PyObject *m, PyObject *args) {
    (void)m;
    PyObject *obj;
    double trim = 0;
    if (!PyArg_ParseTuple(args, "Od", &obj, &trim)) return NULL;
    PyArrayObject *a = (PyArrayObject *)obj;
    if (!PyArray_Check(obj) || PyArray_TYPE(a) != NPY_INT16 || !PyArray_IS_C_CONTIGUOUS(a) ||
        !PyArray_ISWRITEABLE(a) || !PyArray_ISALIGNED(a) || !PyArray_ISNOTSWAPPED(a)) {
        PyErr_SetString(Error, "trim_i16 takes a writable C-contiguous int16 array");
        return NULL;
    }
    /* Tested before the samples are touched, since the work is done in place and could not be
       undone. An array in the wrong form is also refused above instead of converted, because a
       converted copy would leave the caller's samples unchanged. */
    if (!isfinite(trim)) {
        PyErr_SetString(Error, "the trim must be a finite number of dB");
        return NULL;
    }
    uint64_t clipped;
    Py_BEGIN_ALLOW_THREADS clipped =
        qvh_trim_i16((int16_t *)PyArray_DATA(a), (size_t)PyArray_SIZE(a), trim);
    Py_END_ALLOW_THREADS return PyLong_FromUnsignedLongLong((unsigned long long)clipped);
}

static PyObject *mod_target_limiter_ceiling(PyObject *m, PyObject *args) {
    (void)m;
    double ceiling = 0, trim = 0;
    if (!PyArg_ParseTuple(args, "dd", &ceiling, &trim)) return NULL;
    return PyFloat_FromDouble((double)qvh_target_limiter_ceiling(ceiling, trim));
}

/* The input length rule over a file descriptor, read with positioned reads. */
static size_t read_fd(void *user, uint64_t offset, void *buf, size_t n) {
    /* Runs while the GIL is released, so it must not call the Python API. pread leaves the
       descriptor's own position alone, so a Python file object using the same descriptor does not
       lose its place. */
    const int fd = *(const int *)user;
    size_t done = 0;
    while (done < n) {
        /* A short read is continued from where it stopped: if 44 bytes are wanted and 20 arrive,
           the next call asks for 24 at offset + 20. An interrupted call is repeated. End of file
           and other errors both end the loop, and the caller sees them as fewer bytes than it
           asked for. */
        const ssize_t got = pread(fd, (char *)buf + done, n - done, (off_t)(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += (size_t)got;
    }
    return done;
}

static PyObject *mod_input_check(PyObject *m, PyObject *args) {
    (void)m;
    int fd = -1;
    unsigned long long size = 0;
    const char *hint = NULL;
    if (!PyArg_ParseTuple(args, "iKz", &fd, &size, &hint)) return NULL;
    qvh_input_info info;
    /* hint points into the caller's str or is NULL for None. The argument tuple keeps that string
       alive while the GIL is released, and the probe calls read_fd with the address of the local
       fd. */
    Py_BEGIN_ALLOW_THREADS qvh_input_probe(read_fd, &fd, (uint64_t)size, hint, &info);
    Py_END_ALLOW_THREADS char why[256];
    qvh_input_explain(&info, why, sizeof why);
    /* The frame counts go out as signed "L" so that -1 for unknown survives, while partial_bytes
       is unsigned. The container and message strings are copied into Python objects here, so the
       local buffer may end with this function. */
    return Py_BuildValue("{s:s,s:i,s:O,s:L,s:L,s:K,s:s}", "container", info.container, "status",
                         (int)info.status, "refused", qvh_input_refused(&info) ? Py_True : Py_False,
                         "declared_frames", (long long)info.declared_frames, "present_frames",
                         (long long)info.present_frames, "partial_bytes",
                         (unsigned long long)info.partial_bytes, "message", why);
}

/* ---- The report: the tool's JSON from the package's figures -------------------- */

/* Fields read from a dict; a missing key or None leaves the value as qvh_report_init set
 * it. Strings are str (encoded as file names are, so undecodable bytes go back to the
 * bytes they were) or bytes; *keep holds the encoded forms until the report is printed. */
typedef struct {
    /* Owned references to the encoded strings. report_json uses five of the eight slots; a ninth
       string field would make get_str() raise until the array is enlarged. */
    PyObject *keep[8];
    int kept;
} Strings;

/* Returns a borrowed reference, which the getters use at once and do not release. NULL means
   absent, not failed: a missing key, None and a NULL dict look the same to them and leave the
   default in place. */
static PyObject *field(PyObject *d, const char *key) {
    PyObject *o = d ? PyDict_GetItemString(d, key) : NULL;
    return o == Py_None ? NULL : o;
}

static int get_int(PyObject *d, const char *key, int32_t *v) {
    PyObject *o = field(d, key);
    if (!o) return 0;
    const long x = PyLong_AsLong(o);
    /* -1 is a legitimate value as well as the error marker, so an exception must be pending too.
       The other numeric getters use the same test. Python bools are ints, so flags such as
       resampled can be given as True or False. */
    if (x == -1 && PyErr_Occurred()) return -1;
    *v = (int32_t)x;
    return 0;
}

static int get_u64(PyObject *d, const char *key, uint64_t *v) {
    PyObject *o = field(d, key);
    if (!o) return 0;
    /* Takes Python ints and raises on a negative one, so a count of -1 becomes an exception and
       not a huge number. */
    const unsigned long long x = PyLong_AsUnsignedLongLong(o);
    if (x == (unsigned long long)-1 && PyErr_Occurred()) return -1;
    *v = (uint64_t)x;
    return 0;
}

static int get_double(PyObject *d, const char *key, double *v) {
    PyObject *o = field(d, key);
    if (!o) return 0;
    const double x = PyFloat_AsDouble(o);
    if (x == -1.0 && PyErr_Occurred()) return -1;
    *v = x;
    return 0;
}

static int get_str(PyObject *d, const char *key, Strings *s, const char **v) {
    PyObject *o = field(d, key);
    if (!o) return 0;
    /* Both branches end up with a reference this function owns: encoding makes a new bytes object,
       and an object passed through gets an extra reference. That lets the failure path and the
       final clean-up release b without knowing where it came from. */
    PyObject *b = PyUnicode_Check(o) ? PyUnicode_EncodeFSDefault(o) : (Py_INCREF(o), o);
    if (!b || !PyBytes_Check(b) || s->kept == (int)(sizeof s->keep / sizeof s->keep[0])) {
        Py_XDECREF(b);
        if (!PyErr_Occurred()) PyErr_Format(PyExc_TypeError, "report field %s: str or bytes", key);
        return -1;
    }
    /* *v will point inside b's own buffer, so b has to stay referenced for as long as the report
       may be read. report_json drops these references after the JSON has been made. */
    s->keep[s->kept++] = b;
    *v = PyBytes_AS_STRING(b);
    return 0;
}

static int get_levels(PyObject *d, const char *key, qvh_report_levels *lv) {
    PyObject *o = field(d, key);
    if (!o) return 0;
    if (!PyDict_Check(o)) {
        PyErr_Format(PyExc_TypeError, "report field %s: a dict of levels", key);
        return -1;
    }
    /* Each getter returns 0 or -1, and || stops at the first nonzero one, so no further conversion
       runs with an exception pending. The conditional turns the 0 or 1 of the chain back into the
       0 or -1 that callers expect. */
    return get_double(o, "integrated_lufs", &lv->integrated_lufs) ||
                   get_double(o, "loudness_range_lu", &lv->range_lu) ||
                   get_double(o, "true_peak_dbtp", &lv->true_peak_dbtp) ||
                   get_double(o, "sample_peak_dbfs", &lv->sample_peak_dbfs) ||
                   get_double(o, "rms_dbfs", &lv->rms_dbfs) ||
                   get_u64(o, "full_scale_samples", &lv->full_scale) ||
                   get_u64(o, "saturated_samples", &lv->saturated) ||
                   get_u64(o, "flat_runs", &lv->flat_runs) ||
                   get_u64(o, "longest_flat_run", &lv->longest_run)
               ? -1
               : 0;
}

static int get_gains(PyObject *d, const char *key, double *db) {
    PyObject *o = field(d, key);
    if (!o) return 0;
    if (!PyDict_Check(o)) {
        PyErr_Format(PyExc_TypeError, "report field %s: a dict of gains", key);
        return -1;
    }
    /* Fills db in the order minimum, mean, maximum, the order GainStats_stats uses. A None from an
       empty statistic leaves that entry at its initial value. */
    return get_double(o, "min_db", &db[0]) || get_double(o, "mean_db", &db[1]) ||
                   get_double(o, "max_db", &db[2])
               ? -1
               : 0;
}

/* The quietest 3 s of the input and the output's loudness there, from two streams'
 * curves: (end_s, input LUFS, output LUFS), or None. */
static PyObject *mod_quietest(PyObject *m, PyObject *args) {
    (void)m;
    PyObject *in, *out;
    /* "O!" raises TypeError for anything but Levels objects, which makes the casts below valid. A
       curve pointer is NULL until a first add(), and the result is then None. */
    if (!PyArg_ParseTuple(args, "O!O!", &LevelsType, &in, &LevelsType, &out)) return NULL;
    const Levels *a = (const Levels *)in, *b = (const Levels *)out;
    qvh_report r;
    qvh_report_init(&r);
    /* The two curves are compared over their common length: with 120 input points and 118 output
       points, 118 are used, so neither array is read past its end. */
    if (a->curve && b->curve)
        qvh_report_quietest(&r, a->curve, b->curve,
                            a->curve_n < b->curve_n ? a->curve_n : b->curve_n);
    if (!r.quietest) Py_RETURN_NONE;
    return Py_BuildValue("ddd", r.quietest_end_s, r.quietest_in_lufs, r.quietest_out_lufs);
}

static PyObject *mod_report_json(PyObject *m, PyObject *args) {
    (void)m;
    PyObject *d;
    int indent = 0;
    if (!PyArg_ParseTuple(args, "O!|i", &PyDict_Type, &d, &indent)) return NULL;
    qvh_report r;
    qvh_report_init(&r);
    Strings s = {{NULL}, 0};
    /* One long || chain that stops at the first bad field with its exception set. A new field
       belongs in this chain, under a key that the method's documentation lists; a key not looked
       up here is ignored without an error. Strings already encoded when a later field fails are
       still released at the end. */
    const int bad =
        get_str(d, "input", &s, &r.input) || get_str(d, "output", &s, &r.output) ||
        get_str(d, "error", &s, &r.error) || get_str(d, "format", &s, &r.format) ||
        get_str(d, "target_why", &s, &r.target_why) || get_int(d, "sample_rate", &r.sample_rate) ||
        get_int(d, "engine_rate", &r.engine_rate) || get_int(d, "resampled", &r.resampled) ||
        get_int(d, "channels", &r.channels) || get_int(d, "frame_length", &r.frame_length) ||
        get_int(d, "mode", &r.mode) || get_int(d, "gain", &r.gain) ||
        get_int(d, "low_cut_hz", &r.low_cut_hz) || get_int(d, "clarity", &r.clarity) ||
        get_int(d, "dither", &r.dither) || get_u64(d, "clipped_input", &r.clipped_input) ||
        get_levels(d, "input_levels", &r.in) || get_levels(d, "output_levels", &r.out) ||
        get_gains(d, "peak_compressor_gain", r.peak_gain_db) ||
        get_gains(d, "rms_compressor_gain", r.rms_gain_db) || get_int(d, "limiter", &r.limiter) ||
        get_double(d, "limiter_ceiling_dbtp", &r.limiter_ceiling_dbtp) ||
        get_double(d, "limiter_max_reduction_db", &r.limiter_max_reduction_db) ||
        get_int(d, "target", &r.target) || get_int(d, "target_album", &r.target_album) ||
        get_int(d, "target_step", &r.target_step) ||
        get_int(d, "target_passes", &r.target_passes) ||
        get_int(d, "target_reached", &r.target_reached) ||
        get_double(d, "target_lufs", &r.target_lufs) ||
        get_double(d, "target_trim_db", &r.target_trim_db) ||
        get_double(d, "target_input_gain_db", &r.target_input_gain_db) ||
        get_int(d, "quietest", &r.quietest) || get_double(d, "quietest_end_s", &r.quietest_end_s) ||
        get_double(d, "quietest_in_lufs", &r.quietest_in_lufs) ||
        get_double(d, "quietest_out_lufs", &r.quietest_out_lufs);
    long long frames = 0;
    PyObject *f = bad ? NULL : field(d, "frames");
    /* frames is read apart from the chain because it is a signed 64-bit count and the getters
       cover 32-bit and unsigned 64-bit values. A failed conversion does not set bad; the
       PyErr_Occurred() tests that follow catch it and skip the report. */
    if (f) {
        frames = PyLong_AsLongLong(f);
        if (frames == -1 && PyErr_Occurred()) f = NULL;
        r.frames = frames;
    }
    PyObject *text = NULL;
    char why[200];
    /* Has to run once the fields are in and before the JSON is measured, because it can turn a
       target marked as reached into one not reached, with a reason. */
    if (!bad && !PyErr_Occurred()) qvh_report_target_confirm(&r, why, sizeof why);
    if (!bad && !PyErr_Occurred()) {
        /* Two passes over the same report: the first has no buffer and gives the length, the
           second prints into need + 1 bytes, the extra one for the terminating zero. Neither the
           report nor indent may change between them, or the length would no longer fit. */
        const size_t need = qvh_report_json(&r, indent, NULL, 0);
        char *buf = malloc(need + 1);
        if (buf) {
            qvh_report_json(&r, indent, buf, need + 1);
            /* Names that are not UTF-8 are U+FFFD in the JSON: it is UTF-8 throughout. */
            text = PyUnicode_DecodeUTF8(buf, (Py_ssize_t)need, "strict");
            free(buf);
        } else {
            PyErr_NoMemory();
        }
    }
    /* Comes after the printing, since the report's string pointers lead into these objects, and is
       reached on success and failure alike. kept counts just the slots that were filled. text is
       still NULL if anything failed, which passes the pending exception on. */
    for (int i = 0; i < s.kept; ++i) Py_DECREF(s.keep[i]);
    return text;
}

static PyMethodDef module_methods[] = {
    {"rates", mod_rates, METH_NOARGS,
     "rates() -> tuple: the engine's sample rates in Hz, 48000 first."},
    {"strerror", mod_strerror, METH_O, "strerror(code) -> str: the host layer's message."},
    {"settings_default", mod_settings_default, METH_NOARGS,
     "settings_default() -> dict: the default settings (the tool's)."},
    {"settings_check", (PyCFunction)(void (*)(void))mod_settings_check,
     METH_VARARGS | METH_KEYWORDS,
     "settings_check(**settings) -> dict: the full settings, or ValueError with the\n"
     "host layer's message."},
    {"target_search", (PyCFunction)(void (*)(void))mod_target_search, METH_VARARGS | METH_KEYWORDS,
     "target_search(target_lufs, limiter, first_step, pass_fn, input_gain=True) -> dict\n\n"
     "The host layer's loudness-target search. pass_fn(step, input_gain_db, trim_db) runs\n"
     "the whole programme at that gain step, input gain and trim and returns the output's\n"
     "integrated loudness (-inf for silence), the limiter's deepest reduction in dB, the\n"
     "input's sample peak in dBFS (-inf: all zero) and its length in seconds. Returns\n"
     "step, input_gain_db, trim_db, step_lufs, expected_lufs, limiter_db, passes, status\n"
     "(TARGET_*) and why (empty when reached)."},
    {"trim_i16", mod_trim_i16, METH_VARARGS,
     "trim_i16(x, trim_db) -> int: x * 10^(trim_db/20) in place on int16 samples, rounded\n"
     "half away from zero and clipped; returns the count clipped."},
    {"input_check", mod_input_check, METH_VARARGS,
     "input_check(fd, file_size, container) -> dict: the host layer's rule on what a\n"
     "sound file's header declares against what the file holds. container is\n"
     "libsndfile's name of it (soundfile's SoundFile.format) or None to tell it from\n"
     "the bytes. Returns container, status, refused, declared_frames, present_frames\n"
     "(-1: unknown), partial_bytes and message (the reason to refuse, a warning for a\n"
     "dropped partial frame, or empty)."},
    {"report_json", mod_report_json, METH_VARARGS,
     "report_json(fields, indent=0) -> str: the tool's JSON report, made by the host\n"
     "layer's report. fields: input, output, error, format, target_why (str or bytes);\n"
     "sample_rate, engine_rate, resampled, channels, frame_length, mode (0 bypass,\n"
     "1 mono, 2 stereo), frames, gain, low_cut_hz, clarity, dither,\n"
     "clipped_input; input_levels and output_levels (Levels.read()); peak_ and\n"
     "rms_compressor_gain (GainStats.stats()); limiter, limiter_ceiling_dbtp,\n"
     "limiter_max_reduction_db; target, target_album, target_step, target_passes,\n"
     "target_reached, target_lufs, target_trim_db, target_input_gain_db; quietest,\n"
     "quietest_end_s, quietest_in_lufs, quietest_out_lufs (quietest()). Missing or\n"
     "None: none. A target reached by the search but missed by the output's levels\n"
     "is reported as not reached, with the reason (qvh_report_target_confirm)."},
    {"quietest", mod_quietest, METH_VARARGS,
     "quietest(input, output) -> (end_s, input_lufs, output_lufs) or None: the quietest\n"
     "whole 3 s of the input above -70 LUFS and the output's loudness there, from the\n"
     "short-term curves two Levels kept."},
    {"target_limiter_ceiling", mod_target_limiter_ceiling, METH_VARARGS,
     "target_limiter_ceiling(ceiling_dbtp, trim_db) -> float: the limiter ceiling that,\n"
     "followed by the trim, holds the output under ceiling_dbtp."},
    {NULL, NULL, 0, NULL}};

/* The -1 says that the module keeps its state in C globals, here Error and the static types, so it
   does not support a separate copy per sub-interpreter. */
static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "quelvane._host",
    "The host layer's C API: engine instances, settings and the tool's quantiser.",
    -1,
    module_methods,
    NULL,
    NULL,
    NULL,
    NULL};

PyMODINIT_FUNC PyInit__host(void) {
    /* Fills in NumPy's table of C functions, and until that is done a PyArray_ function call would
       go through an unset pointer. It is a macro that itself returns NULL from this function when
       NumPy cannot be imported. */
    import_array();
    if (PyType_Ready(&InstanceType) < 0 || PyType_Ready(&QuantizerType) < 0 ||
        PyType_Ready(&LevelsType) < 0 || PyType_Ready(&GainStatsType) < 0)
        return NULL;
    PyObject *m = PyModule_Create(&module_def);
    if (!m) return NULL;
    Error = PyErr_NewExceptionWithDoc(
        "quelvane.QuelvaneError",
        "A bad setting, block or file. A ValueError; code is the host layer's error code\n"
        "(one of the ERR_* constants) or None where the binding refused the call itself\n"
        "(a dtype or shape it cannot take).",
        PyExc_ValueError, NULL);
    /* Sets the default on the class, so an error raised with a plain PyErr_SetString has code
       None. raise_code() sets the attribute on the instance, which hides this default. */
    if (!Error || PyObject_SetAttrString(Error, "code", Py_None) < 0) return NULL;
    /* PyModule_AddObject takes over a reference on success. The types are static and must never
       drop to zero references, and Error is also held by the C global, so each gets an extra
       reference for the module to own. */
    Py_INCREF(&InstanceType);
    Py_INCREF(&QuantizerType);
    Py_INCREF(&LevelsType);
    Py_INCREF(&GainStatsType);
    Py_INCREF(Error);
    /* The chain stops at the first failure and the half-built module is then dropped. The ERR_ and
       TARGET_ constants carry the host's own values, so Python code can compare them with an
       exception's code and with the status returned by target_search. */
    if (PyModule_AddObject(m, "Instance", (PyObject *)&InstanceType) < 0 ||
        PyModule_AddObject(m, "Quantizer", (PyObject *)&QuantizerType) < 0 ||
        PyModule_AddObject(m, "Levels", (PyObject *)&LevelsType) < 0 ||
        PyModule_AddObject(m, "GainStats", (PyObject *)&GainStatsType) < 0 ||
        PyModule_AddObject(m, "QuelvaneError", Error) < 0 ||
        PyModule_AddIntConstant(m, "RELEASE_GIL_FRAMES", RELEASE_GIL_FRAMES) < 0 ||
        PyModule_AddIntConstant(m, "ERR_NULL", QVH_ERR_NULL) < 0 ||
        PyModule_AddIntConstant(m, "ERR_MEMORY", QVH_ERR_MEMORY) < 0 ||
        PyModule_AddIntConstant(m, "ERR_RATE", QVH_ERR_RATE) < 0 ||
        PyModule_AddIntConstant(m, "ERR_CHANNELS", QVH_ERR_CHANNELS) < 0 ||
        PyModule_AddIntConstant(m, "ERR_GAIN", QVH_ERR_GAIN) < 0 ||
        PyModule_AddIntConstant(m, "ERR_LOW_CUT", QVH_ERR_LOW_CUT) < 0 ||
        PyModule_AddIntConstant(m, "ERR_CLARITY", QVH_ERR_CLARITY) < 0 ||
        PyModule_AddIntConstant(m, "ERR_FRAME", QVH_ERR_FRAME) < 0 ||
        PyModule_AddIntConstant(m, "ERR_LIMITER", QVH_ERR_LIMITER) < 0 ||
        PyModule_AddIntConstant(m, "ERR_BLOCK", QVH_ERR_BLOCK) < 0 ||
        PyModule_AddIntConstant(m, "ERR_STATE", QVH_ERR_STATE) < 0 ||
        PyModule_AddIntConstant(m, "ERR_ENGINE", QVH_ERR_ENGINE) < 0 ||
        PyModule_AddIntConstant(m, "ERR_VERSION", QVH_ERR_VERSION) < 0 ||
        PyModule_AddIntConstant(m, "TARGET_REACHED", QVH_TARGET_REACHED) < 0 ||
        PyModule_AddIntConstant(m, "TARGET_TOO_LOUD_NO_LIMITER", QVH_TARGET_TOO_LOUD_NO_LIMITER) <
            0 ||
        PyModule_AddIntConstant(m, "TARGET_TOO_LOUD", QVH_TARGET_TOO_LOUD) < 0 ||
        PyModule_AddIntConstant(m, "TARGET_SILENT", QVH_TARGET_SILENT) < 0 ||
        PyModule_AddIntConstant(m, "TARGET_MISSED", QVH_TARGET_MISSED) < 0 ||
        PyModule_AddIntConstant(m, "TARGET_UNDEFINED", QVH_TARGET_UNDEFINED) < 0 ||
        PyModule_AddObject(m, "TARGET_TOLERANCE_LU", PyFloat_FromDouble(QVH_TARGET_TOLERANCE_LU)) <
            0 ||
        PyModule_AddObject(m, "TARGET_MAX_BOOST_DB", PyFloat_FromDouble(QVH_TARGET_MAX_BOOST_DB)) <
            0) {
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
