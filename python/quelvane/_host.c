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
#include "quelvane_target.h"

/* Blocks at least this long release the GIL: other Python threads (a Dask worker's,
 * say) run while the engine works. Shorter blocks keep it, since the release itself
 * would cost a noticeable share of a 10 ms block. */
#define RELEASE_GIL_FRAMES 4096

typedef struct {
    PyObject_HEAD void *mem;
    qvh_instance *h;
    int channels;
    int last_type; /* dtype of the last block, the default for flush() */
    int last_2d;   /* the last mono block was (frames, 1): flush() keeps that shape */
    int busy;      /* a call is inside the host layer with the GIL released */
} Instance;

/* quelvane.QuelvaneError: a ValueError whose code is the host layer's (QVH_ERR_*), or
 * None where the binding itself refused the call (a dtype or shape it cannot take). */
static PyObject *Error;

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
    int bypass = s->bypass, whole = s->whole_frames, limiter = s->limiter;
    double ceiling = (double)s->limiter_ceiling_dbtp;
    int rate = s->sample_rate, channels = s->channels, gain = s->gain, low = s->low_cut_hz,
        clarity = s->clarity, frame = s->frame;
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
        s->limiter_ceiling_dbtp = (float)NAN;
    } else if (ceiling > 1e6 || ceiling < -1e6) {
        s->limiter_ceiling_dbtp = ceiling > 0 ? 1e6f : -1e6f;
    } else {
        s->limiter_ceiling_dbtp = (float)ceiling;
    }
    return 0;
}

static PyObject *settings_dict(const qvh_settings *s) {
    return Py_BuildValue("{s:i,s:i,s:i,s:i,s:i,s:O,s:i,s:O,s:O,s:d}", "sample_rate", s->sample_rate,
                         "channels", s->channels, "gain", s->gain, "low_cut_hz", s->low_cut_hz,
                         "clarity", s->clarity, "bypass", s->bypass ? Py_True : Py_False, "frame",
                         s->frame, "whole_frames", s->whole_frames ? Py_True : Py_False, "limiter",
                         s->limiter ? Py_True : Py_False, "limiter_ceiling_dbtp",
                         (double)s->limiter_ceiling_dbtp);
}

/* ---- Instance ---------------------------------------------------------------- */

static void Instance_dealloc(Instance *self) {
    free(self->mem);
    self->mem = NULL;
    self->h = NULL;
    Py_TYPE(self)->tp_free((PyObject *)self);
}

static const char kBusy[] =
    "this engine is processing in another thread; use one engine per thread";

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
    if (!self->mem) {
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
    self->last_type = NPY_INT16;
    self->last_2d = s.channels != 1;
    return 0;
}

/* Checked and set while holding the GIL: a second thread that reaches an instance
 * another thread is processing without the GIL gets an error instead of a data race. */
static int ready(Instance *self) {
    if (self->busy) {
        PyErr_SetString(PyExc_RuntimeError, kBusy);
        return 0;
    }
    if (self->h) return 1;
    PyErr_SetString(Error, qvh_strerror(QVH_ERR_STATE));
    return 0;
}

/* A float32 copy of float64 samples. A NaN or infinity is refused, as in float32 input;
 * a finite value beyond float32's range becomes its largest, which the 16-bit rounding
 * clips (and counts) as it would any sample past full scale. */
static PyArrayObject *narrowed(PyObject *obj, int channels) {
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
        if (!isfinite(v)) {
            PyErr_Format(Error, "sample at frame %zd, channel %d is %s", (Py_ssize_t)(i / channels),
                         (int)(i % channels), isnan(v) ? "NaN" : "infinite");
            Py_DECREF(d);
            Py_DECREF(f);
            return NULL;
        }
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
    int t = PyArray_TYPE(a);
    if (t != NPY_INT16 && t != NPY_FLOAT32 && t != NPY_FLOAT64) {
        PyErr_Format(Error,
                     "audio must be int16, float32 or float64 samples, not %s (convert with "
                     "x.astype(numpy.float32))",
                     PyArray_DESCR(a)->typeobj->tp_name);
        return NULL;
    }
    int nd = PyArray_NDIM(a);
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
    if (PyArray_IS_C_CONTIGUOUS(a) && PyArray_ISALIGNED(a) && PyArray_ISNOTSWAPPED(a)) {
        Py_INCREF(a);
        return a;
    }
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
    const char *pa = PyArray_BYTES(a), *pb = PyArray_BYTES(b);
    return pa < pb + PyArray_NBYTES(b) && pb < pa + PyArray_NBYTES(a);
}

static PyArrayObject *output_block(PyObject *out, PyArrayObject *in) {
    if (out == NULL || out == Py_None) {
        return (PyArrayObject *)PyArray_NewLikeArray(in, NPY_CORDER, NULL, 0);
    }
    if (!PyArray_Check(out)) {
        PyErr_SetString(Error, "out must be a NumPy array");
        return NULL;
    }
    PyArrayObject *o = (PyArrayObject *)out;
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
    if (t == NPY_FLOAT32 &&
        check_finite((const float *)PyArray_DATA(in), PyArray_SIZE(in), self->channels) < 0) {
        Py_DECREF(in);
        return NULL;
    }
    /* float64: the float32 copy is processed in place and widened into the result, which
     * has the caller's dtype and shape. */
    PyArrayObject *wide = NULL, *o;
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
    if (frames >= RELEASE_GIL_FRAMES) {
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
    if (code != QVH_OK) {
        Py_DECREF(o);
        Py_XDECREF(wide);
        return raise_code(code);
    }
    self->last_type = t;
    self->last_2d = PyArray_NDIM((PyArrayObject *)x) == 2;
    if (wide) {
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
    PyArrayObject *o = t == NPY_INT16 ? output_block(outobj, in) : NULL;
    if (!o) {
        if (!PyErr_Occurred()) PyErr_SetString(Error, "process_frames takes int16");
        Py_DECREF(in);
        return NULL;
    }
    const size_t frame = qvh_frame(self->h);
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
    self->busy = 1;
    Py_BEGIN_ALLOW_THREADS qvh_capture_gains(self->h, gains, cap);
    code = qvh_process_i16(self->h, src, dst, (size_t)frames);
    got = qvh_gains_captured(self->h);
    /* The buffer is freed below: the capture must not outlive it. */
    qvh_capture_gains(self->h, NULL, 0);
    Py_END_ALLOW_THREADS self->busy = 0;
    Py_DECREF(in);
    npy_intp count = (npy_intp)(got < cap ? got : cap);
    PyArrayObject *peak = NULL, *rms = NULL;
    if (code == QVH_OK) {
        peak = (PyArrayObject *)PyArray_SimpleNew(1, &count, NPY_INT32);
        rms = (PyArrayObject *)PyArray_SimpleNew(1, &count, NPY_INT32);
    }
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
    PyArrayObject *o = (PyArrayObject *)PyArray_SimpleNew(self->last_2d ? 2 : 1, dims,
                                                          is16 ? NPY_INT16 : NPY_FLOAT32);
    if (!o) return NULL;
    int64_t got = is16 ? qvh_flush_i16(self->h, (int16_t *)PyArray_DATA(o))
                       : qvh_flush_f32(self->h, (float *)PyArray_DATA(o));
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

static PyObject *Instance_set(Instance *self, PyObject *args, PyObject *kw) {
    if (!ready(self)) return NULL;
    qvh_settings s;
    qvh_get(self->h, &s);
    if (parse_settings(args, kw, &s) < 0) return NULL;
    int code = qvh_set(self->h, &s);
    if (code < 0) return raise_code(code); /* QVH_RESTARTED is a success */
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
    return Py_BuildValue(
        "{s:d,s:d,s:d,s:d,s:i,s:i,s:K,s:K,s:K}", "peak_gain_db", (double)m.peak_gain_db,
        "rms_gain_db", (double)m.rms_gain_db, "limiter_gain_db", (double)m.limiter_gain_db,
        "limiter_min_gain_db", (double)m.limiter_min_gain_db, "peak_gain_q11", (int)m.peak_gain_q11,
        "rms_gain_q15", (int)m.rms_gain_q15, "clipped", (unsigned long long)m.clipped, "non_finite",
        (unsigned long long)m.non_finite, "frames", (unsigned long long)m.frames);
}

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
    PyObject_HEAD qvh_dither d;
    int busy; /* a call is quantising with the GIL released: the dither stream is in use */
} Quantizer;

static const char kQuantizerBusy[] =
    "this quantizer is working in another thread; use one per thread";

static int Quantizer_init(Quantizer *self, PyObject *args, PyObject *kw) {
    static char *keys[] = {"dither", "seed", NULL};
    int dither = 0;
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
    PyArrayObject *a = (PyArrayObject *)PyArray_FromAny(obj, PyArray_DescrFromType(NPY_FLOAT64), 0,
                                                        0, NPY_ARRAY_IN_ARRAY, NULL);
    if (!a) return NULL;
    PyArrayObject *o;
    if (outobj && outobj != Py_None) {
        o = (PyArrayObject *)outobj;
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
    self->busy = 1;
    Py_BEGIN_ALLOW_THREADS clipped =
        qvh_f64_to_i16((const double *)PyArray_DATA(a), (int16_t *)PyArray_DATA(o),
                       (size_t)PyArray_SIZE(a), &self->d, &non_finite);
    Py_END_ALLOW_THREADS self->busy = 0;
    Py_DECREF(a);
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

/* ---- Meter: the host layer's loudness meter, where this tree has it ---------- */

#if defined(__has_include)
#if __has_include("quelvane_meter.h")
#define QV_HOST_METER 1
#include "quelvane_meter.h"
#endif
#endif

#ifdef QV_HOST_METER
typedef struct {
    PyObject_HEAD void *mem;
    qvh_meter *m;
    int channels;
} Meter;

static void Meter_dealloc(Meter *self) {
    free(self->mem);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

static int Meter_init(Meter *self, PyObject *args, PyObject *kw) {
    static char *keys[] = {"sample_rate", "channels", NULL};
    int rate = 0, channels = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kw, "ii", keys, &rate, &channels)) return -1;
    if (!self->mem) {
        size_t size = qvh_meter_size();
        self->mem = aligned_alloc(64, (size + 63) & ~(size_t)63);
        if (!self->mem) {
            PyErr_NoMemory();
            return -1;
        }
    }
    int code = qvh_meter_init(self->mem, qvh_meter_size(), rate, channels, &self->m);
    if (code != QVH_OK) {
        self->m = NULL;
        raise_code(code);
        return -1;
    }
    self->channels = channels;
    return 0;
}

/* Interleaved frames of this meter's channel count, C-contiguous, of one dtype. */
static PyArrayObject *meter_block(Meter *self, PyObject *obj, int type, npy_intp *frames) {
    PyArrayObject *a = (PyArrayObject *)obj;
    if (!self->m) {
        PyErr_SetString(Error, qvh_strerror(QVH_ERR_STATE));
        return NULL;
    }
    if (!PyArray_Check(obj) || PyArray_TYPE(a) != type || !PyArray_IS_C_CONTIGUOUS(a) ||
        !PyArray_ISALIGNED(a) || !PyArray_ISNOTSWAPPED(a) ||
        PyArray_SIZE(a) % self->channels != 0) {
        PyErr_Format(Error, "takes C-contiguous interleaved %s frames",
                     type == NPY_INT16 ? "int16" : "float64");
        return NULL;
    }
    *frames = PyArray_SIZE(a) / self->channels;
    return a;
}

static PyObject *Meter_add_i16(Meter *self, PyObject *obj) {
    npy_intp frames = 0;
    PyArrayObject *a = meter_block(self, obj, NPY_INT16, &frames);
    if (!a) return NULL;
    int code = qvh_meter_add_i16(self->m, (const int16_t *)PyArray_DATA(a), (size_t)frames);
    if (code != QVH_OK) return raise_code(code);
    Py_RETURN_NONE;
}

/* Full-scale doubles, measured as float32 (the tool reads them so): narrowed through a
 * small buffer, so no block-sized temporary. */
static PyObject *Meter_add_f64(Meter *self, PyObject *obj) {
    npy_intp frames = 0;
    PyArrayObject *a = meter_block(self, obj, NPY_FLOAT64, &frames);
    if (!a) return NULL;
    const double *x = (const double *)PyArray_DATA(a);
    float buf[4096];
    size_t ch = (size_t)self->channels, per = sizeof buf / sizeof buf[0] / ch;
    for (size_t at = 0; at < (size_t)frames;) {
        size_t take = (size_t)frames - at < per ? (size_t)frames - at : per;
        for (size_t i = 0; i < take * ch; ++i) buf[i] = (float)x[at * ch + i];
        int code = qvh_meter_add_f32(self->m, buf, take);
        if (code != QVH_OK) return raise_code(code);
        at += take;
    }
    Py_RETURN_NONE;
}

static PyObject *Meter_read(Meter *self, PyObject *unused) {
    (void)unused;
    qvh_meter_levels lv;
    int code = self->m ? qvh_meter_read(self->m, &lv) : QVH_ERR_STATE;
    if (code != QVH_OK) return raise_code(code);
    return Py_BuildValue("{s:d,s:d,s:d,s:d,s:d,s:d,s:d,s:K,s:K,s:K}", "integrated_lufs",
                         lv.integrated_lufs, "range_lu", lv.range_lu, "momentary_lufs",
                         lv.momentary_lufs, "shortterm_lufs", lv.shortterm_lufs, "sample_peak_dbfs",
                         lv.sample_peak_dbfs, "true_peak_dbtp", lv.true_peak_dbtp, "rms_dbfs",
                         lv.rms_dbfs, "full_scale", (unsigned long long)lv.full_scale, "frames",
                         (unsigned long long)lv.frames, "steps", (unsigned long long)lv.steps);
}

static PyMethodDef Meter_methods[] = {
    {"add_i16", (PyCFunction)Meter_add_i16, METH_O, "add_i16(x): interleaved int16 frames."},
    {"add_f64", (PyCFunction)Meter_add_f64, METH_O,
     "add_f64(x): interleaved full-scale float64 frames, measured as float32."},
    {"read", (PyCFunction)Meter_read, METH_NOARGS,
     "read() -> dict: the host meter's figures so far (-inf: none, range NaN: none)."},
    {NULL, NULL, 0, NULL}};

static PyTypeObject MeterType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "quelvane._host.Meter",
    .tp_basicsize = sizeof(Meter),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Meter(sample_rate, channels): the host layer's loudness meter of one stream.",
    .tp_new = PyType_GenericNew,
    .tp_init = (initproc)Meter_init,
    .tp_dealloc = (destructor)Meter_dealloc,
    .tp_methods = Meter_methods,
};
#endif

/* ---- Module functions -------------------------------------------------------- */

static PyObject *mod_rates(PyObject *mod, PyObject *unused) {
    (void)mod;
    (void)unused;
    size_t n = 0;
    const int32_t *r = qvh_rates(&n);
    PyObject *t = PyTuple_New((Py_ssize_t)n);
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
    if (parse_settings(args, kw, &s) < 0) return NULL;
    int code = qvh_settings_check(&s);
    if (code != QVH_OK) return raise_code(code);
    return settings_dict(&s);
}

/* ---- Loudness targets: the host layer's search, with a Python pass ------------- */

typedef struct {
    PyObject *pass; /* callable(step, input_gain_db, trim_db) -> (LUFS, limiter dB,
                       input peak dBFS, seconds) */
    int failed;     /* the callable raised or returned something else */
} TargetPass;

/* The search asks for a pass; the Python side re-reads the file and measures the
 * output. An exception stops the search and is raised once it has returned. */
static int target_pass(void *user, qvh_target_pass *p) {
    TargetPass *tp = (TargetPass *)user;
    PyObject *r =
        PyObject_CallFunction(tp->pass, "idd", (int)p->step, p->input_gain_db, p->trim_db);
    if (!r) {
        tp->failed = 1;
        return 1;
    }
    double v[4];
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

/* One pass where NumPy needs five: the largest magnitude and how many samples round
 * to one of the two end codes of 16 bits (x * 32768 >= 32766.5 or <= -32767.5, the
 * scaling exact). */
static PyObject *mod_sample_stats(PyObject *m, PyObject *obj) {
    (void)m;
    Py_ssize_t n = 0;
    const double *x = doubles_of(obj, &n);
    if (!x) return NULL;
    double peak = 0.0;
    Py_ssize_t ends = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        double v = x[i], a = fabs(v);
        peak = a > peak ? a : peak;
        ends += (v * 32768.0 >= 32766.5) + (v * 32768.0 <= -32767.5);
    }
    return Py_BuildValue("dn", peak, ends);
}

/* The sum of squares in index order, each square rounded to double before it is
 * added (the file's compile flags forbid fusing the two): the order the tool sums in,
 * so the RMS figure rounds as the tool's does. */
static PyObject *mod_sum_squares(PyObject *m, PyObject *obj) {
    (void)m;
    Py_ssize_t n = 0;
    const double *x = doubles_of(obj, &n);
    if (!x) return NULL;
    double s = 0.0;
    for (Py_ssize_t i = 0; i < n; ++i) s += x[i] * x[i];
    return PyFloat_FromDouble(s);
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
    const int fd = *(const int *)user;
    size_t done = 0;
    while (done < n) {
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
    Py_BEGIN_ALLOW_THREADS qvh_input_probe(read_fd, &fd, (uint64_t)size, hint, &info);
    Py_END_ALLOW_THREADS char why[256];
    qvh_input_explain(&info, why, sizeof why);
    return Py_BuildValue("{s:s,s:i,s:O,s:L,s:L,s:K,s:s}", "container", info.container, "status",
                         (int)info.status, "refused", qvh_input_refused(&info) ? Py_True : Py_False,
                         "declared_frames", (long long)info.declared_frames, "present_frames",
                         (long long)info.present_frames, "partial_bytes",
                         (unsigned long long)info.partial_bytes, "message", why);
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
    {"sample_stats", mod_sample_stats, METH_O,
     "sample_stats(x) -> (peak, ends): the largest |x| of float64 samples and how many\n"
     "round to one of the two end codes of 16 bits."},
    {"sum_squares", mod_sum_squares, METH_O,
     "sum_squares(x) -> float: the sum of x[i]**2 over float64 samples, in index order."},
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
    {"target_limiter_ceiling", mod_target_limiter_ceiling, METH_VARARGS,
     "target_limiter_ceiling(ceiling_dbtp, trim_db) -> float: the limiter ceiling that,\n"
     "followed by the trim, holds the output under ceiling_dbtp."},
    {NULL, NULL, 0, NULL}};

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
    import_array();
    if (PyType_Ready(&InstanceType) < 0 || PyType_Ready(&QuantizerType) < 0) return NULL;
    PyObject *m = PyModule_Create(&module_def);
    if (!m) return NULL;
#ifdef QV_HOST_METER
    if (PyType_Ready(&MeterType) < 0) return NULL;
    Py_INCREF(&MeterType);
    if (PyModule_AddObject(m, "Meter", (PyObject *)&MeterType) < 0) return NULL;
#endif
    Error = PyErr_NewExceptionWithDoc(
        "quelvane.QuelvaneError",
        "A bad setting, block or file. A ValueError; code is the host layer's error code\n"
        "(one of the ERR_* constants) or None where the binding refused the call itself\n"
        "(a dtype or shape it cannot take).",
        PyExc_ValueError, NULL);
    if (!Error || PyObject_SetAttrString(Error, "code", Py_None) < 0) return NULL;
    Py_INCREF(&InstanceType);
    Py_INCREF(&QuantizerType);
    Py_INCREF(Error);
    if (PyModule_AddObject(m, "Instance", (PyObject *)&InstanceType) < 0 ||
        PyModule_AddObject(m, "Quantizer", (PyObject *)&QuantizerType) < 0 ||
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
