// What the page reports of an ERROR frame: the "message" header, or when the broker left it out
// the first line of the body, or "未知错误" when that is empty too; and the whole body as details.
export function brokerErrorText(frame) {
  const details = frame.body ?? ''
  const message = frame.headers?.message || details.split('\n', 1)[0].trim() || '未知错误'
  return { message, details }
}
