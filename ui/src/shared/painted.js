// True from the frame after the first one a window drew. Effects that cost a
// software raster dearly and that the first view does without (large blurred
// shadows) are keyed to it, so they do not delay the first paint.
import { useEffect, useState } from 'react';

export function usePainted() {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    // A frame callback runs before its frame is drawn; the one it asks for
    // runs once that frame is out.
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => setPainted(true));
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  return painted;
}
