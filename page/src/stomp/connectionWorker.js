// The worker that runs the page's broker session (see workerConnection.js).
import { hostStompSession } from './sessionHost.js'

hostStompSession(self)
