# SPDX-License-Identifier: MIT
# Types of the C extension quelvane._host (see _host.c for the behaviour).
from typing import Any, Callable, Dict, Optional, Tuple

import numpy as np

RELEASE_GIL_FRAMES: int

class QuelvaneError(ValueError):
    code: Optional[int]

ERR_NULL: int
ERR_MEMORY: int
ERR_RATE: int
ERR_CHANNELS: int
ERR_GAIN: int
ERR_LOW_CUT: int
ERR_CLARITY: int
ERR_FRAME: int
ERR_LIMITER: int
ERR_BLOCK: int
ERR_STATE: int
ERR_ENGINE: int
ERR_VERSION: int

class Instance:
    def __init__(self, *, sample_rate: int = ..., channels: int = ..., gain: int = ...,
                 low_cut_hz: int = ..., clarity: int = ..., bypass: bool = ..., frame: int = ...,
                 whole_frames: bool = ..., limiter: bool = ...,
                 limiter_ceiling_dbtp: float = ...) -> None: ...
    def process(self, x: np.ndarray, out: Optional[np.ndarray] = ...) -> np.ndarray: ...
    def process_frames(self, x: np.ndarray, out: Optional[np.ndarray],
                       frame: int) -> Tuple[np.ndarray, np.ndarray, np.ndarray]: ...
    def flush(self, dtype: Optional[str] = ...) -> np.ndarray: ...
    def set(self, **settings: Any) -> None: ...
    def settings(self) -> Dict[str, Any]: ...
    def reset(self) -> None: ...
    def latency(self) -> int: ...
    def meters(self) -> Dict[str, Any]: ...

class Quantizer:
    def __init__(self, dither: bool = ..., seed: int = ...) -> None: ...
    def __call__(self, x: np.ndarray,
                 out: Optional[np.ndarray] = ...) -> Tuple[np.ndarray, int, int]: ...

def strerror(code: int) -> str: ...
def settings_default() -> Dict[str, Any]: ...
def settings_check(**settings: Any) -> Dict[str, Any]: ...

TARGET_REACHED: int
TARGET_TOO_LOUD_NO_LIMITER: int
TARGET_TOO_LOUD: int
TARGET_SILENT: int
TARGET_MISSED: int
TARGET_UNDEFINED: int
TARGET_TOLERANCE_LU: float
TARGET_MAX_BOOST_DB: float

def target_search(target_lufs: float, limiter: bool, first_step: int,
                  pass_fn: Callable[[int, float, float], Tuple[float, float, float, float]],
                  input_gain: bool = True) -> Dict[str, Any]: ...
def trim_i16(x: np.ndarray, trim_db: float) -> int: ...
def input_check(fd: int, file_size: int, container: Optional[str]) -> Dict[str, Any]: ...
def target_limiter_ceiling(ceiling_dbtp: float, trim_db: float) -> float: ...
