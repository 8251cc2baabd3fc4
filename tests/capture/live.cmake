# live capture tests
