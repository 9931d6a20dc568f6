// A long text cut into pieces that can be laid out one at a time. A piece holds at most `size`
// characters and ends after the last line break of its final quarter when there is one (so that
// lines run on as they would), and never between the two halves of a surrogate pair.
export const TEXT_PIECE_CHARS = 16 * 1024

const isHighSurrogate = (code) => code >= 0xd800 && code <= 0xdbff

export function textPieces(text, size = TEXT_PIECE_CHARS) {
  const pieces = []
  let start = 0
  while (text.length - start > size) {
    let end = start + size
    // Only the final quarter is searched: a text without line breaks is not read back to its start.
    const quarter = end - Math.floor(size / 4)
    const lineBreak = text.slice(quarter, end).lastIndexOf('\n')
    if (lineBreak >= 0) end = quarter + lineBreak + 1
    else if (isHighSurrogate(text.charCodeAt(end - 1))) end--
    pieces.push(text.slice(start, end))
    start = end
  }
  if (start < text.length || pieces.length === 0) pieces.push(text.slice(start))
  return pieces
}
