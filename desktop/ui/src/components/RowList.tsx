import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";

/** Lists up to this many rows are rendered whole; longer ones only around the visible part. */
export const WINDOWED_LIST_MIN_ROWS = 51;
/** Height assumed for a row not measured yet (a file row is at least 2.75rem). */
export const ESTIMATED_ROW_PX = 44;
const OVERSCAN_ROWS = 8;

export interface RowListProps<T> {
  items: readonly T[];
  itemKey: (item: T) => string;
  renderItem: (item: T) => ReactNode;
  label?: string;
  className?: string;
  /** Height assumed for a row not measured yet, for rows taller than a plan row. */
  estimatedRowPx?: number;
}

/**
 * A list of rows. Long lists keep only the rows near the visible part of the
 * page's scrolling area in the document, so a plan of ten thousand files
 * costs about as much as one of fifty; every row stays reachable by
 * scrolling, and assistive technology is told each row's place in the whole list.
 */
export function RowList<T>(props: RowListProps<T>) {
  return props.items.length >= WINDOWED_LIST_MIN_ROWS ? <WindowedRowList {...props} /> : <PlainRowList {...props} />;
}

function PlainRowList<T>({ items, itemKey, renderItem, label, className }: RowListProps<T>) {
  return (
    <ul aria-label={label} className={className}>
      {items.map((item) => (
        <li key={itemKey(item)}>{renderItem(item)}</li>
      ))}
    </ul>
  );
}

/** The nearest ancestor that scrolls vertically; the document's scroller when none does. */
export function scrollParentOf(element: HTMLElement): HTMLElement {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

/** Distance from the top of the scrolling content to the top of `element`. */
function offsetWithin(element: HTMLElement, scroller: HTMLElement): number {
  return element.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
}

function WindowedRowList<T>({
  items,
  itemKey,
  renderItem,
  label,
  className,
  estimatedRowPx = ESTIMATED_ROW_PX,
}: RowListProps<T>) {
  const listRef = useRef<HTMLUListElement>(null);
  const scrollerRef = useRef<HTMLElement | null>(null);
  const scroller = useCallback(() => {
    if (!scrollerRef.current && listRef.current) scrollerRef.current = scrollParentOf(listRef.current);
    return scrollerRef.current;
  }, []);

  // Where the list starts inside the scrolling content: whatever sits above it
  // (messages, other sections) moves it, so it is measured after every render
  // and whenever the content above changes size.
  const [scrollMargin, setScrollMargin] = useState(0);
  const measureMargin = useCallback(() => {
    const list = listRef.current;
    const area = scroller();
    if (!list || !area) return;
    const next = offsetWithin(list, area);
    setScrollMargin((current) => (Math.abs(current - next) < 0.5 ? current : next));
  }, [scroller]);
  useLayoutEffect(measureMargin);
  useEffect(() => {
    const area = scroller();
    if (!area || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => measureMargin());
    for (const child of Array.from(area.children)) observer.observe(child);
    return () => observer.disconnect();
  }, [scroller, measureMargin]);

  // The row holding keyboard focus stays rendered even when scrolled away, so
  // focus is never dropped to the page when its row leaves the view.
  const [focusedIndex, setFocusedIndex] = useState<number | null>(null);
  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      if (focusedIndex === null || focusedIndex >= range.count || indexes.includes(focusedIndex)) return indexes;
      return [...indexes, focusedIndex].sort((a, b) => a - b);
    },
    [focusedIndex],
  );

  // Stable between renders of the same list: the row offsets are recomputed only when it changes.
  const getItemKey = useCallback((index: number) => itemKey(items[index]), [items, itemKey]);
  const estimateSize = useCallback(() => estimatedRowPx, [estimatedRowPx]);
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: scroller,
    estimateSize,
    overscan: OVERSCAN_ROWS,
    scrollMargin,
    getItemKey,
    rangeExtractor,
  });

  return (
    <ul
      ref={listRef}
      aria-label={label}
      className={className ? `${className} ow-row-window` : "ow-row-window"}
      style={{ height: virtualizer.getTotalSize() }}
      onFocus={(event) => {
        const row = (event.target as HTMLElement).closest<HTMLElement>("li[data-index]");
        if (row) setFocusedIndex(Number(row.dataset.index));
      }}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocusedIndex(null);
      }}
    >
      {virtualizer.getVirtualItems().map((row) => (
        <li
          key={row.key}
          ref={virtualizer.measureElement}
          data-index={row.index}
          aria-setsize={items.length}
          aria-posinset={row.index + 1}
          className="ow-row-window__row"
          style={{ transform: `translateY(${row.start - scrollMargin}px)` }}
        >
          {renderItem(items[row.index])}
        </li>
      ))}
    </ul>
  );
}
