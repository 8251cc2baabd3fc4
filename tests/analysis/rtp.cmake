# rtp tests
