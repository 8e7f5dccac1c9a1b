"""The mouse on a skinned vertical scroll bar of a view in a program under test, by the drivers'
"scroll" command (tests/support/ScrollBarCheck.h): five actions, each checked for how far the
view's first line moved, whether the screen shows what a repaint of the whole window shows, and
where the bar's thumb stands. A view that differs from its repaint leaves its pictures (as the
action left it, repainted, and the differing pixels) in the run's folder, which a failed test
keeps."""
import os
import subprocess

from probe_support import wine_path

# (action, where the view starts so that the action can move it, lines the first visible line
# moves: from the figures the driver printed)
ACTIONS = (
    ("wheel", "end", lambda v: -v["wheel_lines"]),       # one notch towards the start
    ("down-arrow", "top", lambda v: 1),
    ("page-down", "top", lambda v: v["page_lines"]),     # a whole page: the lines wholly shown
    ("up-arrow", "end", lambda v: -1),
    ("drag-top", "end", lambda v: -v["top_before"]),     # to the first line
)
SHOT_ACTIONS = ("wheel", "drag-top")


def numbers(said):
    values = {}
    for name, value in said.items():
        try:
            values[name] = int(value)
        except ValueError:
            values[name] = value
    return values


def expected_thumb_top(v):
    """Where the bar's own geometry puts a thumb of the length found: the first line's share of
    the lines that can come first."""
    movable = v["lines"] - v["page_lines"]
    room = v["track_length"] - v["thumb_length"]
    return round(v["top_after"] * room / movable) if movable > 0 else 0


def thumb_text(v, suffix=""):
    if not v["thumb_found" + suffix]:
        return "not found"
    return f"at {v['thumb_top' + suffix]} length {v['thumb_length' + suffix]}"


def to_png(bmp):
    """The BMP file the driver wrote, as PNG beside it; the PNG's path, or None without one."""
    if not os.path.exists(bmp):
        return None
    png = bmp[:-4] + ".png"
    subprocess.run(["convert", bmp, png], check=False, timeout=60)
    os.remove(bmp)
    return png


def check_scroll_bar(check, scroll, view):
    """Runs the five actions on view by scroll(action, start, evidence, bmp) -> the driver's
    name=value dict (evidence: the Windows path and file name start of the pictures of a view that
    differs from its repaint; bmp: None, or the Windows path of a screenshot to write);
    check(name, condition, detail) records each check. With SCREENSHOT_DIR set, the screen right
    after the wheel notch and after the drag is kept there as <view>-<action>.png. Prints the
    figures of each action."""
    shots = os.environ.get("SCREENSHOT_DIR")
    evidence_dir = os.path.join(os.environ["WINE_RUN_DIR"], "scroll-evidence")
    os.makedirs(evidence_dir, exist_ok=True)
    bar_at_end = bar_at_top = None
    for action, start, move in ACTIONS:
        bmp = os.path.join(shots, f"{view}-{action}.bmp") if shots and action in SHOT_ACTIONS else None
        if bmp:
            os.makedirs(shots, exist_ok=True)
        evidence = os.path.join(evidence_dir, f"{view}-{action}")
        said = scroll(action, start, wine_path(evidence), wine_path(bmp) if bmp else None)
        if bmp:
            to_png(bmp)
        pictures = [to_png(f"{evidence}-{kind}.bmp") for kind in ("shown", "repainted", "difference")]
        if not check(f"{view} {action}: driver", "error" not in said and "diff_pixels" in said, said):
            continue
        v = numbers(said)
        expected = v["top_before"] + move(v)
        print(f"  {view} {action} (from the {start}): first line {v['top_before']} -> {v['top_after']} "
              f"(expected {expected}; {v['lines']} lines, {v['page_lines']} a page), "
              f"{v['diff_pixels']} pixels differ from a repaint (rows {v['diff_rows']}, caret masked "
              f"{v['caret_masked']}), thumb {thumb_text(v)} on a track of {v['track_length']} "
              f"(before: {thumb_text(v, '_before')})", flush=True)
        if action == "wheel":
            check(f"{view}: starts where the wheel can move it", v["top_before"] >= v["wheel_lines"] > 0, v)
        if action == "page-down":
            check(f"{view}: more than two pages of lines", v["lines"] >= 2 * v["page_lines"] > 0, v)
        check(f"{view} {action}: first visible line {v['top_before']} -> {expected}",
              v["top_after"] == expected, f"it is {v['top_after']}")
        check(f"{view} {action}: the window painted and the screen showed it", v["settled"] == 1,
              "a wait ran out")
        check(f"{view} {action}: the screen shows what a repaint shows", v["diff_pixels"] == 0,
              f"{v['diff_pixels']} pixels differ, rows {v['diff_rows']} of the view; pictures "
              f"{[p for p in pictures if p]}")
        if check(f"{view} {action}: the bar shows a thumb", v["thumb_found"] == 1,
                 "no thumb found between the arrows"):
            at = expected_thumb_top(v)
            check(f"{view} {action}: the thumb stands where the view is",
                  abs(v["thumb_top"] - at) <= max(3, v["track_length"] // 30),
                  f"thumb at {v['thumb_top']}, the view's place is {at} of {v['track_length']}")
        if action == "drag-top":
            bar_at_end, bar_at_top = v["bar_hash_before"], v["bar_hash"]
    if bar_at_end is not None:
        check(f"{view}: the bar at the top differs from the bar at the end", bar_at_end != bar_at_top,
              "the same pixels")
